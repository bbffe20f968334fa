// Which stored names may be extracted: each on its own (a plain relative path that every file
// system can hold), and all together (no two landing on one path, whatever the file system).
#include "companion.h"

#include <unordered_map>

#include "content_rules.h"
#include "printable.h"

namespace {

bool valid_utf8(const std::string& s) {
  for (std::size_t at = 0; at < s.size();) {
    if (next_code_point(s, &at) < 0) return false;
  }
  return true;
}

// The lower-case form of the letters that case-insensitive file systems fold most often:
// ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals.
long fold(long c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// The name as a case-insensitive file system compares it (the name is valid UTF-8).
std::u32string folded(const std::string& name) {
  std::u32string out;
  for (std::size_t at = 0; at < name.size();) {
    out += static_cast<char32_t>(fold(next_code_point(name, &at)));
  }
  return out;
}

// CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, in any case and with any extension.
bool reserved_on_windows(const std::string& part) {
  std::string base = part.substr(0, part.find('.'));
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

std::string name_offset(std::size_t index) {
  return std::to_string(uint64_t{KWR_HEADER_SIZE} * index + KWR_AT_NAME);
}

}  // namespace

std::string quoted(const kwr_file& f) {
  return std::string("\"") + printable_name(stored_name(f)) + "\" at offset " +
         name_offset(f.index);
}

std::string unsafe_name_reason(const std::string& name) {
  const std::vector<std::string> parts = stored_name_parts(name);
  if (parts.empty()) return "does not start with \"/\" and a name";
  for (const std::string& part : parts) {
    if (part.empty()) return "has an empty part";
    if (part == "." || part == "..") return "has a \".\" or \"..\" part";
    for (const char c : part) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '\\' || c == ':' || u < 0x20 || u == 0x7F) {
        return "holds a \"\\\", a \":\" or a control character";
      }
    }
    if (part.find_first_of("<>\"|?*") != std::string::npos) {
      return "holds one of < > \" | ? *, which Windows cannot hold in a name";
    }
    if (part.back() == '.' || part.back() == ' ') {
      return "has a part ending in \".\" or \" \", which Windows cannot hold";
    }
    if (reserved_on_windows(part)) {
      return "has a part that Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, "
             "LPT1 to LPT9)";
    }
  }
  if (parts.size() > 2) return "has more than two parts";
  if (!valid_utf8(name)) return "is not valid UTF-8";
  // What a listing shows escaped is never made a name on disk either.
  if (printable_name(name) != name) {
    return "holds a C1 control or a bidirectional control character, which act on a terminal";
  }
  return std::string();
}

std::string name_clash(const std::vector<kwr_file>& files) {
  std::unordered_map<std::string, std::size_t> exact;
  std::unordered_map<std::u32string, std::size_t> any_case;
  // Each folder's name, folded, and the first file in it.
  std::unordered_map<std::u32string, std::size_t> folders;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = stored_name(files[i]);
    const auto same = exact.find(name);
    if (same != exact.end()) {
      return std::string("stored name ") + quoted(files[i]) + " repeats the one at offset " +
             name_offset(same->second);
    }
    const std::u32string key = folded(name);
    const auto near = any_case.find(key);
    if (near != any_case.end()) {
      return std::string("stored names ") + quoted(files[near->second]) + " and " +
             quoted(files[i]) +
             " differ only in case, so they would be one file where case does not count";
    }
    // The names have passed unsafe_name_reason: one or two parts.
    const std::vector<std::string> parts = stored_name_parts(name);
    if (parts.size() == 1) {
      const auto folder = folders.find(key);
      if (folder != folders.end()) {
        return std::string("stored name ") + quoted(files[i]) + " is also the folder of " +
               quoted(files[folder->second]);
      }
    } else {
      const std::u32string folder_key = folded("/" + parts[0]);
      const auto file = any_case.find(folder_key);
      if (file != any_case.end()) {
        return std::string("stored name ") + quoted(files[file->second]) +
               " is also the folder of " + quoted(files[i]);
      }
      folders.emplace(folder_key, i);
    }
    exact.emplace(name, i);
    any_case.emplace(key, i);
  }
  return std::string();
}
