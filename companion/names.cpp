// Which stored names may be extracted together (no two landing on one path, whatever the file
// system), and how a stored name is quoted in extract's messages.
#include "names.h"

#include <unordered_map>

#include "content_rules.h"
#include "image_file.h"
#include "printable.h"

namespace {

std::string name_offset(std::size_t index) {
  return std::to_string(uint64_t{KWR_HEADER_SIZE} * index + KWR_AT_NAME);
}

}  // namespace

std::string quoted(const kwr_file& f) {
  return std::string("\"") + printable_name(stored_name(f)) + "\" at offset " +
         name_offset(f.index);
}

std::string name_clash(const std::vector<kwr_file>& files) {
  std::unordered_map<std::string, std::size_t> exact;
  std::unordered_map<std::string, std::size_t> any_case;
  // Each folder's name, folded, and the first file in it.
  std::unordered_map<std::string, std::size_t> folders;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = stored_name(files[i]);
    const auto same = exact.find(name);
    if (same != exact.end()) {
      return std::string("stored name ") + quoted(files[i]) + " repeats the one at offset " +
             name_offset(same->second);
    }
    const std::string key = case_key(name);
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
      const std::string folder_key = case_key("/" + parts[0]);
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
