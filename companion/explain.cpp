// kuv_web explain [DATA]: walks the data folder through the builder's own rules
// (content_rules.h) and tells, for every entry the builder will not pack, why.
#include "explain.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "content_rules.h"
#include "exit_status.h"
#include "files.h"
#include "folders.h"
#include "image_file.h"
#include "messages.h"
#include "printable.h"
#include "region_search.h"
#include "text.h"

namespace {

// How deep --all looks into a folder that the builder never enters.
constexpr int MAX_INNER_DEPTH = 8;
constexpr std::size_t SEARCH_BLOCK = std::size_t{64} * 1024;

// What the builder does with an entry it leaves out, in a few words.
std::string reason(const content_entry& e) {
  if (e.verdict == entry_verdict::unreadable_folder && e.depth == 0) {
    return cannot_use(e.path, path_use::read_folder);
  }
  return verdict_reason(e);
}

bool left_out(entry_verdict v) {
  return v != entry_verdict::packed && v != entry_verdict::subfolder;
}

// The data folder as the user named it, without trailing separators.
std::string folder_path(std::string data) {
  while (data.size() > 1 && data.back() == '/')
    data.pop_back();
  return data;
}

// The first dynamic region of the content of `fp` from offset `from` on, as the builder finds
// one; *at counts from the file's start. False when there is none.
// `buffer` is the search's room: REGION_KEEP + SEARCH_BLOCK + 1 bytes.
bool region_from(FILE* fp, uint64 from, uint64 length, std::vector<uint8>& buffer, uint64* at,
                 uint64* region_length) {
  if (from >= length || !seek_to(fp, from)) return false;
  uint32 offset = 0;
  uint32 n = 0;
  find_region_in_file(fp, length - from, buffer.data(), SEARCH_BLOCK, &offset, &n);
  *at = from + offset;
  *region_length = n;
  return n != 0;
}

// Only a file's first region is filled on the device; a second one is served as it stands.
void tell_second_region(const content_entry& e, std::vector<uint8>& buffer) {
  uint64 at = 0;
  uint64 n = 0;
  if (!region_from(e.file, 0, e.length, buffer, &at, &n)) return;
  if (!region_from(e.file, at + n, e.length, buffer, &at, &n)) return;
  std::printf("%s: a second region at offset %llu stays as it is (only the first is filled)\n",
              printable_name(e.path).c_str(), static_cast<unsigned long long>(at));
}

// The builder packs any name its rules allow, but extract writes back only names that every
// file system holds, no two of them one where case does not count: said of every packed file
// whose name it refuses, without counting it as left out.
struct first_packed {  // the first packed entry of a case key
  std::string path;
  std::string stored_name;
  bool told = false;  // whether its line was printed
};
using first_entries = std::map<std::string, first_packed>;
void tell_refused_name(const content_entry& e, first_entries& first_of_key) {
  const char* but = "packed, but extract refuses the image: its stored name";
  const std::string unsafe = unsafe_name_reason(e.stored_name);
  if (!unsafe.empty()) {
    std::printf("%s: %s %s\n", printable_name(e.path).c_str(), but, unsafe.c_str());
    return;
  }
  const auto [it, is_first] =
      first_of_key.try_emplace(case_key(e.stored_name), first_packed{e.path, e.stored_name});
  if (is_first) return;
  // Both of a pair are named, whichever the walk met first.
  first_packed& other = it->second;
  if (!other.told) {
    std::printf("%s: %s differs from %s only in case\n", printable_name(other.path).c_str(), but,
                printable_name(e.stored_name).c_str());
    other.told = true;
  }
  std::printf("%s: %s differs from %s only in case\n", printable_name(e.path).c_str(), but,
              printable_name(other.stored_name).c_str());
}

// For --all: every file inside a folder the builder never enters, which is left out with it.
// Gives the number of files named.
std::size_t name_files_inside(const std::string& folder, const std::string& shown_folder,
                              const std::string& why, int depth) {
  dir_stream dir;
  if (!open_dir(dir, folder)) return 0;
  std::size_t named = 0;
  dir_entry entry;
  while (read_dir(dir, entry)) {
    const std::string path = folder + "/" + entry.d_name;
    if (kind_of(path) == path_kind::folder) {
      if (depth < MAX_INNER_DEPTH) named += name_files_inside(path, shown_folder, why, depth + 1);
    } else {
      std::printf("%s: inside %s: %s\n", printable_name(path).c_str(), shown_folder.c_str(),
                  why.c_str());
      ++named;
    }
  }
  close_dir(dir);
  return named;
}

// The last line: what was counted is what was listed. With --all, a folder that is never
// entered is one line and each file inside it another, and the line says how many of them
// lie inside such folders.
std::string summary(std::size_t packed, std::size_t left, std::size_t inside, std::size_t folders) {
  std::string text = std::to_string(packed) + (packed == 1 ? " file" : " files") +
                     " will be packed, " + std::to_string(left) + " left out";
  if (folders == 0) return text;
  return text + ", " + std::to_string(inside) + " of them in " + std::to_string(folders) +
         (folders == 1 ? " folder that is" : " folders that are") + " never entered";
}

// True when data_dir + stored_name names something reached through real folders of the data
// folder only: a link on the way may lead out of it, and what lies there is not ours to tell.
bool there_without_links(const std::string& data_dir, const std::string& stored_name) {
  std::string path = data_dir;
  for (const std::string& part : stored_name_parts(stored_name)) {
    path += '/';
    path += part;
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::symlink_status(to_path(path), ec);
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_symlink(st)) return false;
  }
  return true;
}

}  // namespace

int run_explain(const explain_options& options) {
  const std::string data = folder_path(options.data);
  std::size_t packed = 0;
  std::size_t left = 0;
  std::size_t inside = 0;   // --all: files named inside folders that are never entered
  std::size_t folders = 0;  // --all: those folders
  std::size_t visits = 0;
  std::string unopened;  // why the data folder itself cannot be walked
  std::vector<uint8> search_buffer(REGION_KEEP + SEARCH_BLOCK + 1);
  first_entries first_of_key;
  walk_content(data, [&](const content_entry& e) {
    ++visits;
    if (e.depth == 0 && visits == 1 && e.verdict == entry_verdict::unreadable_folder) {
      unopened = reason(e);  // the only visit: nothing to count
      return;
    }
    if (e.verdict == entry_verdict::packed) {
      ++packed;
      if (options.all) {
        std::printf("%s: packed as %s\n", printable_name(e.path).c_str(),
                    printable_name(e.stored_name).c_str());
      }
      tell_second_region(e, search_buffer);
      tell_refused_name(e, first_of_key);
      const int status = device_error_status(e.stored_name);
      if (status != 0) {
        std::printf(
            "%s: the device answers it with status %d, as its web server's own error page\n",
            printable_name(e.path).c_str(), status);
      }
    }
    if (!left_out(e.verdict)) return;
    ++left;
    const std::string why = reason(e);
    std::printf("%s: %s\n", printable_name(e.path).c_str(), why.c_str());
    const bool never_entered =
        e.verdict == entry_verdict::dotted_folder || e.verdict == entry_verdict::too_deep;
    if (options.all && never_entered) {
      inside += name_files_inside(e.path, printable_name(e.path), why, 1);
      ++folders;
    }
  });
  if (!unopened.empty()) return fail(data, unopened);
  std::printf("%s\n", summary(packed, left + inside, inside, folders).c_str());
  return left == 0 ? STATUS_OK : STATUS_FAILED;
}

int device_error_status(const std::string& stored_name) {
  if (stored_name == "/404.html") return 404;
  if (stored_name == "/400.html") return 400;
  if (stored_name == "/501.html") return 501;
  return 0;
}

std::string why_not_packed(const std::string& data_dir, const std::string& stored_name) {
  const std::string data = folder_path(data_dir);
  std::string missing = "no such file in " + printable_name(data);
  if (!plain_stored_name(stored_name)) return missing;
  const std::string path = data + stored_name;
  const std::string shown = printable_name(path);
  const std::string key = case_key(stored_name);
  std::string why;
  std::string near;  // an entry whose name differs from it only in case
  walk_content(data, [&](const content_entry& e) {
    if (!why.empty() || e.depth == 0) return;
    if (near.empty() && e.stored_name != stored_name && case_key(e.stored_name) == key) {
      near = e.path;
    }
    if (e.stored_name == stored_name) {
      if (e.verdict == entry_verdict::packed) {
        why = shown + " exists and will be packed: the image is older than it";
      } else if (e.verdict == entry_verdict::subfolder) {
        why = shown + " exists, but it is a folder";
      } else {
        why = shown + " exists, but " + reason(e);
      }
    } else if (left_out(e.verdict) &&
               stored_name.compare(0, e.stored_name.size() + 1, e.stored_name + "/") == 0 &&
               there_without_links(data, stored_name)) {
      // Inside a folder that is never entered, or cannot be read.
      why = shown + " exists, but it is inside " + printable_name(e.path) + ": " + reason(e);
    }
  });
  if (why.empty() && !near.empty()) {
    return missing + ", but " + printable_name(near) +
           " differs from it only in case (the device's names count case)";
  }
  return why.empty() ? missing : why;
}
