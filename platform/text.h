// Platform layer, text the system hands over: paths from UTF-8 bytes and back, the command line
// as UTF-8, and the one string search the C library may do faster. text_posix.cpp and
// text_win32.cpp implement it.
#ifndef KUV_WEB_PLATFORM_TEXT_H
#define KUV_WEB_PLATFORM_TEXT_H

#include <filesystem>
#include <string>
#include <vector>

// A path from its UTF-8 bytes, and back (the bytes as they are where names are bytes).
std::filesystem::path to_path(const std::string& utf8);
std::string name_bytes(const std::filesystem::path& name);

// The arguments after the program name, as UTF-8 (Windows: taken from the wide command line, so
// names outside the ANSI code page arrive whole).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The first c or NUL at or after s (strchrnul, where the C library has it).
const char* find_char_or_nul(const char* s, char c);

#endif
