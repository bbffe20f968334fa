// Platform layer, the console: the key wait, with the terminal put back whatever ends it, and
// whether a person watches standard error or output. console_posix.cpp and console_win32.cpp
// implement it.
#ifndef KUV_WEB_PLATFORM_CONSOLE_H
#define KUV_WEB_PLATFORM_CONSOLE_H

// Waits for one key press without echo; returns at once at end of input.
void wait_key();

// Whether standard error is a terminal (a person watches: progress lines are welcome).
bool error_is_terminal();
// Whether standard output is a terminal (a person reads it: long listings go to a file).
bool output_is_terminal();

#endif
