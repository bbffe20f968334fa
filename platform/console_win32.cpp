// The console on Windows: the key wait, one key press from the console with _getch or one byte
// of redirected input, and whether standard error is a console.
#include "console.h"

#include <conio.h>
#include <io.h>
#include <windows.h>
#include <cstdio>

void wait_key() {
  std::fflush(stdout);
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
    // An arrow or function key comes as two codes, 0 or 0xE0 and then its own; whatever else
    // is already waiting belongs to the same key press.
    const int key = _getch();
    if (key == 0 || key == 0xE0) (void)_getch();
    while (_kbhit())
      (void)_getch();
    return;
  }
  char c;
  (void)_read(0, &c, 1);
}

bool error_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool output_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}
