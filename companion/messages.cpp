// The one wording of every subcommand for a named file or folder it cannot use, and the line
// it prints when it fails; the platform layer finds out what is the case, this file words it.
#include "messages.h"

#include <cstdio>

#include "printable.h"

std::string trouble_text(const path_trouble& t, path_use use, const char* what) {
  switch (t.fault) {
    case path_fault::none:
      break;
    case path_fault::missing:
      return "no such file";
    case path_fault::folder:
      return std::string("is a folder, not ") + what;
    case path_fault::file:
      return "is a file, not a folder";
    case path_fault::special:
      return "is neither a file nor a folder";
    case path_fault::denied:
      return "permission denied";
    case path_fault::other:
      return (use == path_use::write_file ? "cannot be written: " : "cannot be read: ") + t.reason;
  }
  return "";
}

std::string cannot_use(const std::string& path, path_use use, const char* what) {
  std::string text = trouble_text(trouble_with(path, use), use, what);
  if (!text.empty()) return text;
  return use == path_use::write_file ? "cannot be written" : "cannot be read";
}

int fail(const std::string& image, const std::string& message) {
  // The name as the user gave it may hold anything; the message shows its names escaped.
  std::fprintf(stderr, "kuv_web: %s: %s\n", printable_name(image).c_str(), message.c_str());
  return STATUS_FAILED;
}
