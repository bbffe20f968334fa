// Platform layer for POSIX systems, folders: *at calls relative to the output folder's
// descriptor, with O_NOFOLLOW and O_EXCL throughout.
#include "folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

int fd_of(os_handle h) {
  return static_cast<int>(h);
}

// Makes every missing folder of `path` in turn, like mkdir -p, noting the ones it made.
bool make_parents(const std::string& path, std::vector<std::string>* made) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    if (path[at - 1] == '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0777) == 0) {
      made->push_back(part);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

}  // namespace

entry_kind entry_at(os_handle folder, const std::string& name) {
  struct stat st;
  if (::fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? entry_kind::none : entry_kind::unknown;
  }
  if (S_ISDIR(st.st_mode)) return entry_kind::folder;
  if (S_ISREG(st.st_mode)) return entry_kind::file;
  if (S_ISLNK(st.st_mode)) return entry_kind::link;
  return entry_kind::other;
}

os_handle open_output_folder(const std::string& path, std::vector<std::string>* made) {
  if (!make_parents(path, made)) return NO_HANDLE;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? NO_HANDLE : fd;
}

bool make_folder_at(os_handle folder, const std::string& name) {
  return ::mkdirat(fd_of(folder), name.c_str(), 0777) == 0;
}

os_handle open_folder_at(os_handle folder, const std::string& name) {
  const int fd =
      ::openat(fd_of(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? NO_HANDLE : fd;
}

os_handle create_file_at(os_handle folder, const std::string& name) {
  // O_EXCL fails for anything at the name, a dangling link included; O_NOFOLLOW says so twice.
  const int fd = ::openat(fd_of(folder), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  return fd < 0 ? NO_HANDLE : fd;
}

bool remove_file_at(os_handle folder, const std::string& name) {
  return ::unlinkat(fd_of(folder), name.c_str(), 0) == 0;
}

bool remove_folder_at(os_handle folder, const std::string& name) {
  return ::unlinkat(fd_of(folder), name.c_str(), AT_REMOVEDIR) == 0;
}

bool remove_folder(const std::string& path) {
  return ::rmdir(path.c_str()) == 0;
}
