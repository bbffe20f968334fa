// Platform layer for Windows, text: the one conversion between UTF-8 and the wide strings the
// system's calls take, paths built on it, and the wide command line.
#include "text.h"

#include <cstring>

#include "win32.h"
// (after windows.h, which win32.h brings in)
#include <shellapi.h>

namespace fs = std::filesystem;

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), n);
  return out;
}

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminator
  return out;
}

fs::path to_path(const std::string& utf8) {
  return fs::path(wide(utf8));
}

std::string name_bytes(const fs::path& name) {
  return utf8(name.c_str());
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  // The narrow arguments are in the ANSI code page, which cannot hold every name: take the
  // wide command line instead.
  (void)argc;
  (void)argv;
  std::vector<std::string> args;
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (w == nullptr) return args;
  for (int i = 1; i < n; ++i)
    args.push_back(utf8(w[i]));
  LocalFree(w);
  return args;
}

const char* find_char_or_nul(const char* s, char c) {
  const char either[] = {c, '\0'};
  return s + std::strcspn(s, either);
}
