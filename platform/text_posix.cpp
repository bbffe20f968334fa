// Platform layer for POSIX systems, text: names are bytes, and go on to the system exactly as
// they came.
#include "text.h"

#include <cstring>

namespace fs = std::filesystem;

fs::path to_path(const std::string& utf8) {
  return fs::path(utf8);
}

std::string name_bytes(const fs::path& name) {
  return name.native();
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  // Names are bytes here: they go on to the system exactly as they came.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

const char* find_char_or_nul(const char* s, char c) {
  return ::strchrnul(s, c);
}
