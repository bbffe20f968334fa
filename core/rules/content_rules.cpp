// The builder's rules for what gets packed: the classification of names and the two-level walk
// of the data folder, with a verdict on every entry it meets; which stored names fit, and the
// key by which two names are one where case does not count.
#include "content_rules.h"

#include <cstring>
#include <iterator>

#include "files.h"
#include "folders.h"
#include "image_format.h"
#include "printable.h"

namespace {

// Whether the n bytes at ext are `lower` as it is, or in upper case throughout.
bool spelled_as(const char* ext, std::size_t n, const char* lower) {
  if (std::strlen(lower) != n) return false;
  bool as_lower = true;
  bool as_upper = true;
  for (std::size_t i = 0; i < n; ++i) {
    const char upper =
        lower[i] >= 'a' && lower[i] <= 'z' ? static_cast<char>(lower[i] - 32) : lower[i];
    as_lower = as_lower && ext[i] == lower[i];
    as_upper = as_upper && ext[i] == upper;
  }
  return as_lower || as_upper;
}

content_entry make_entry(const std::string& path, std::size_t data_dir_len, uint8 type, int depth,
                         entry_verdict verdict) {
  return content_entry{path, path.substr(data_dir_len), type, depth, verdict, nullptr, 0, {}};
}

// A name that is not packed: a folder is never entered (`as_folder`), a file is not packed.
entry_verdict skipped(const std::string& path, entry_verdict as_folder) {
  return kind_of(path) == path_kind::folder ? as_folder : entry_verdict::unpacked_extension;
}

// A folder that could not be opened is a failure; anything else that was taken for one is not.
entry_verdict unopened_folder(const std::string& path) {
  return kind_of(path) == path_kind::folder ? entry_verdict::unreadable_folder
                                            : entry_verdict::not_a_folder;
}

// Counts a file of `length` bytes in after the files in `extent`, unless one of its offsets
// would pass 4 GiB: its header, every header before it, and all data before and in it.
bool fits_image(packed_extent& extent, uint64 length) {
  if (length > MAX_IMAGE_OFFSET ||
      HEADER_SIZE * (extent.files + 1) + extent.data_bytes + length > MAX_IMAGE_OFFSET) {
    return false;
  }
  ++extent.files;
  extent.data_bytes += length;
  return true;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    if (next_code_point(s, &at) < 0) return false;
  }
  return true;
}

// The small letter of the capitals that file systems which do not count case fold most often:
// ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
long fold(long c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// Appends the UTF-8 form of the code point c (at most U+10FFFF).
void append_utf8(std::string& out, long c) {
  const auto byte = [&](long b) { out += static_cast<char>(b); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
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

}  // namespace

uint8 get_file_type(const char* cin, uint16 len) {
  const void* dot = std::memchr(cin, '.', len);
  if (dot == nullptr) return TYPE_NO_DOT;
  const char* ext = static_cast<const char*>(dot);
  const std::size_t ext_len = len - static_cast<std::size_t>(ext - cin);
  for (std::size_t i = 0; i < std::size(PACKED_EXTENSIONS); ++i) {
    if (spelled_as(ext, ext_len, PACKED_EXTENSIONS[i])) return static_cast<uint8>(i + 1);
  }
  return TYPE_UNKNOWN;
}

std::vector<std::string> stored_name_parts(const std::string& name) {
  std::vector<std::string> parts;
  if (name.size() < 2 || name[0] != '/') return parts;
  for (std::size_t start = 1; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool plain_stored_name(const std::string& name) {
  const std::vector<std::string> parts = stored_name_parts(name);
  if (parts.empty()) return false;
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string("\\:\0", 3)) != std::string::npos) {
      return false;
    }
  }
  return true;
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

std::string case_key(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const long c = next_code_point(name, &at);
    if (c < 0) {
      key += name[at++];
    } else {
      append_utf8(key, fold(c));
    }
  }
  return key;
}

bool stored_name_fits(const std::string& name) {
  if (name.size() > MAX_NAME_LENGTH || !unsafe_name_reason(name).empty()) return false;
  const std::vector<std::string> parts = stored_name_parts(name);
  const std::string& folder = parts.front();
  if (parts.size() == 2 &&
      get_file_type(folder.data(), static_cast<uint16>(folder.size())) != TYPE_NO_DOT) {
    return false;
  }
  const std::string& file = parts.back();
  const uint8 type = get_file_type(file.data(), static_cast<uint16>(file.size()));
  return type != TYPE_NO_DOT && type != TYPE_UNKNOWN;
}

void visit_candidate(const std::string& path, std::size_t data_dir_len, uint8 type, int depth,
                     packed_extent& extent, const content_visitor& visit) {
  content_entry e = make_entry(path, data_dir_len, type, depth, entry_verdict::name_too_long);
  if (path.size() - data_dir_len <= MAX_NAME_LENGTH) {
    open_status status = open_status::unreadable;
    e.file = open_regular_file(path, &e.length, &status, &e.identity);
    if (e.file != nullptr && !fits_image(extent, e.length)) {
      std::fclose(e.file);
      e.file = nullptr;
      e.verdict = entry_verdict::too_large;
    } else if (e.file != nullptr) {
      e.verdict = entry_verdict::packed;
    } else {
      e.verdict = status == open_status::not_regular ? entry_verdict::not_regular
                                                     : entry_verdict::unreadable_file;
    }
  }
  visit(e);
  if (e.file != nullptr) std::fclose(e.file);
}

void walk_subfolder(const std::string& data_dir, const std::string& dirname, packed_extent& extent,
                    const content_visitor& visit) {
  const std::string folder = data_dir + "/" + dirname;
  dir_stream dir;
  if (!open_dir(dir, folder)) {
    visit(make_entry(folder, data_dir.size(), TYPE_NO_DOT, 1, unopened_folder(folder)));
    return;
  }
  dir_entry entry;
  while (read_dir(dir, entry)) {
    const uint8 type = get_file_type(entry.d_name.c_str(), entry.d_namlen);
    const std::string path = folder + "/" + entry.d_name;
    if (type == TYPE_NO_DOT || type == TYPE_UNKNOWN) {
      // Never entered, whatever it holds.
      visit(make_entry(path, data_dir.size(), type, 2, skipped(path, entry_verdict::too_deep)));
      continue;
    }
    visit_candidate(path, data_dir.size(), type, 2, extent, visit);
  }
  const bool failed = dir.failed;
  close_dir(dir);
  if (failed) {
    visit(make_entry(folder, data_dir.size(), TYPE_NO_DOT, 1, entry_verdict::unreadable_folder));
  }
}

void walk_content(const std::string& data_dir, const content_visitor& visit) {
  packed_extent extent;
  walk_content(data_dir, extent, visit);
}

void walk_content(const std::string& data_dir, packed_extent& extent,
                  const content_visitor& visit) {
  dir_stream dir;
  if (!open_dir(dir, data_dir)) {
    visit(make_entry(data_dir, data_dir.size(), TYPE_NO_DOT, 0, entry_verdict::unreadable_folder));
    return;
  }
  dir_entry entry;
  while (read_dir(dir, entry)) {
    const uint8 type = get_file_type(entry.d_name.c_str(), entry.d_namlen);
    const std::string path = data_dir + "/" + entry.d_name;
    if (type == TYPE_NO_DOT) {
      // A folder is announced, then walked; a plain file without "." fails to open as one.
      if (kind_of(path) == path_kind::folder) {
        visit(make_entry(path, data_dir.size(), type, 1, entry_verdict::subfolder));
      }
      walk_subfolder(data_dir, entry.d_name, extent, visit);
    } else if (type == TYPE_UNKNOWN) {
      visit(
          make_entry(path, data_dir.size(), type, 1, skipped(path, entry_verdict::dotted_folder)));
    } else {
      visit_candidate(path, data_dir.size(), type, 1, extent, visit);
    }
  }
  const bool failed = dir.failed;
  close_dir(dir);
  if (failed) {
    visit(make_entry(data_dir, data_dir.size(), TYPE_NO_DOT, 0, entry_verdict::unreadable_folder));
  }
}

const char* verdict_text(entry_verdict verdict) {
  switch (verdict) {
    case entry_verdict::packed:
      return "packed";
    case entry_verdict::subfolder:
      return "subfolder";
    case entry_verdict::unpacked_extension:
      return "extension not packed";
    case entry_verdict::name_too_long:
      return "name longer than 29 bytes";
    case entry_verdict::dotted_folder:
      return "folder name has a \".\"";
    case entry_verdict::too_deep:
      return "folder below the first level";
    case entry_verdict::not_regular:
      return "not a regular file";
    case entry_verdict::unreadable_file:
      return "file cannot be read";
    case entry_verdict::unreadable_folder:
      return "folder cannot be read";
    case entry_verdict::not_a_folder:
      return "file without \".\" directly in the data folder";
    case entry_verdict::too_large:
      return "offsets would pass 4 GiB";
  }
  return "";
}
