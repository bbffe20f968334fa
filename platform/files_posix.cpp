// Platform layer for POSIX systems, files: the one open that never waits for a FIFO, pread on
// one descriptor, which file a file is, and memory files.
#include "file_identity.h"
#include "file_memory.h"
#include "files.h"
#include "files_system.h"
#include "handles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <new>

FILE* open_file(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

namespace {

int fd_of(os_handle h) {
  return static_cast<int>(h);
}

file_identity identity_of(const struct stat& st, bool through_link) {
  file_identity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.file = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.exists = true;
  id.through_link = through_link;
  return id;
}

// The one open of a file for reading, with `flags` added (O_NOFOLLOW or none). O_NONBLOCK keeps
// the open itself from waiting for a FIFO's writer; the type is then checked on what was really
// opened. Reads of a regular file never block, so the flag can stay. The descriptor of a
// regular file, whose status goes to *st; otherwise -1, with *other set when something else
// was opened (and closed again), and errno telling why the open failed when nothing was.
int open_regular_fd(const std::string& path, int flags, struct stat* st, bool* other) {
  *other = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_size < 0) {
    *other = true;
    ::close(fd);
    return -1;
  }
  return fd;
}

// A stdio stream on an open regular file; the descriptor is closed when that fails.
FILE* stream_of(int fd) {
  FILE* fp = ::fdopen(fd, "rb");
  if (fp == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // Reads go in large blocks straight into the caller's buffer; a stdio buffer would only add
  // a copy and an allocation per file.
  std::setvbuf(fp, nullptr, _IONBF, 0);
  return fp;
}

}  // namespace

FILE* open_regular_file_of_system(const std::string& path, std::uint64_t* size, open_status* status,
                                  file_identity* identity) {
  // First without following a link at the last part, so that the file's identity records
  // whether one was followed: the copy must not follow a link that was put there later.
  bool through_link = false;
  struct stat st;
  bool other = false;
  int fd = open_regular_fd(path, O_NOFOLLOW, &st, &other);
  if (fd < 0 && !other && errno == ELOOP) {
    through_link = true;
    fd = open_regular_fd(path, 0, &st, &other);
  }
  if (other) {
    *status = open_status::not_regular;
    return nullptr;
  }
  if (fd < 0) {
    // Only a regular file that is there and could not be opened is unreadable; a name whose
    // status cannot be read either (a folder without search permission) counts as one too.
    // Nothing there, a link loop, a socket or a device without a driver is no regular file.
    const int open_errno = errno;
    const bool no_file = open_errno == ENOENT || open_errno == ENOTDIR || open_errno == ELOOP ||
                         open_errno == ENXIO || open_errno == ENODEV;
    if (no_file || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
      *status = open_status::not_regular;
    }
    return nullptr;
  }
  FILE* fp = stream_of(fd);
  if (fp == nullptr) return nullptr;
  *status = open_status::opened;
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  if (identity != nullptr) *identity = identity_of(st, through_link);
  return fp;
}

FILE* reopen_same_file(const std::string& path, const file_identity& seen) {
  struct stat st;
  bool other = false;
  const int fd = open_regular_fd(path, seen.through_link ? 0 : O_NOFOLLOW, &st, &other);
  if (fd < 0) return nullptr;
  if (identity_of(st, seen.through_link) != seen) {
    ::close(fd);
    return nullptr;
  }
  return stream_of(fd);
}

file_memory::~file_memory() {
  if (file == NO_HANDLE) {
    delete[] data;
    return;
  }
  ::munmap(data, capacity);
  ::close(fd_of(file));
}

std::unique_ptr<file_memory> make_file_memory(std::size_t n) {
  auto m = std::make_unique<file_memory>();
  const std::size_t size = n > 0 ? n : 1;
#ifdef MFD_CLOEXEC
  const int fd = ::memfd_create("kuv_web image", MFD_CLOEXEC);
  if (fd >= 0) {
    void* at = ::ftruncate(fd, static_cast<off_t>(size)) == 0
                   ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
    if (at != MAP_FAILED) {
      m->data = static_cast<unsigned char*>(at);
      m->capacity = size;
      m->file = fd;
      return m;
    }
    ::close(fd);
  }
#endif
  // No memory file here: plain memory, sent by writes.
  m->data = new (std::nothrow) unsigned char[size];
  if (m->data == nullptr) return nullptr;
  m->capacity = size;
  return m;
}

bool is_still_same_file(const std::string& path, const file_identity& seen) {
  // A link at the last part is followed only where the scan followed one: lstat sees a link
  // put there since as the link itself, which is no regular file.
  struct stat st;
  const int got = seen.through_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return got == 0 && S_ISREG(st.st_mode) && identity_of(st, seen.through_link) == seen;
}

os_handle open_input(const std::string& path, std::uint64_t* size) {
  struct stat st;
  bool other = false;
  const int fd = open_regular_fd(path, 0, &st, &other);
  if (fd < 0) return NO_HANDLE;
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

std::string last_error_text() {
  return std::strerror(errno);
}

namespace {

file_identity stamp_of_stat(const struct stat& st) {
  file_identity s;
  s.exists = true;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.file = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

}  // namespace

file_identity stamp_of_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return stamp_of_stat(st);
}

file_identity stamp_of_handle(os_handle file) {
  struct stat st;
  if (::fstat(fd_of(file), &st) != 0) return {};
  return stamp_of_stat(st);
}

bool measure_file(FILE* fp, std::uint64_t* length) {
  if (::fseeko(fp, 0, SEEK_END) != 0) return false;
  const off_t end = ::ftello(fp);
  if (end < 0) return false;
  *length = static_cast<std::uint64_t>(end);
  return true;
}

bool seek_to(FILE* fp, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return ::fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0;
}
