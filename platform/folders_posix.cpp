// The companion's platform layer on POSIX systems: pread on one descriptor, and *at calls
// relative to the output folder's descriptor, with O_NOFOLLOW and O_EXCL throughout; for serve,
// file stamps, socket options and Ctrl-C through sigwait.
#include "system.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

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

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  // Names are bytes here: they go on to the system exactly as they came.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

os_handle open_input(const std::string& path, std::uint64_t* size) {
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; the type is then checked
  // on what was really opened. Reads of a regular file never block, so the flag can stay.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return NO_HANDLE;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return NO_HANDLE;
  }
  *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

bool read_at(os_handle file, std::uint64_t offset, void* buffer, std::size_t n) {
  auto* p = static_cast<char*>(buffer);
  while (n > 0) {
    const ssize_t got = ::pread(fd_of(file), p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

void close_handle(os_handle h) {
  if (h != NO_HANDLE) ::close(fd_of(h));
}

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

bool write_all(os_handle file, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd_of(file), p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool close_written(os_handle file) {
  return ::close(fd_of(file)) == 0;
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

std::string last_error_text() {
  return std::strerror(errno);
}

namespace {

file_stamp stamp_of_stat(const struct stat& st) {
  file_stamp s;
  s.exists = true;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.file = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

}  // namespace

file_stamp stamp_of_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return stamp_of_stat(st);
}

file_stamp stamp_of_handle(os_handle file) {
  struct stat st;
  if (::fstat(fd_of(file), &st) != 0) return {};
  return stamp_of_stat(st);
}

void set_listen_options(std::intptr_t socket) {
  int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::vector<int> stop_signal_numbers() {
  return {SIGINT, SIGTERM};
}

void raise_open_files_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool error_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}
