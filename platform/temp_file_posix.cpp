// Platform layer for POSIX systems, the temporary image: created exclusively under a lock on
// its folder, renamed into place through that folder.
#include "temp_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

// The folder, open and locked against other builders. Where the file system has no flock
// (some network file systems), the run goes on without the lock.
int lock_folder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  while (::flock(dir, LOCK_EX) != 0 && errno == EINTR) {
  }
  return dir;
}

// Whether folder entry `name` is still the open file fd, and not something put in its place.
bool is_same_file(int dir, const std::string& name, int fd) {
  struct stat at_name;
  struct stat opened;
  return ::fstatat(dir, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &opened) == 0 && at_name.st_dev == opened.st_dev &&
         at_name.st_ino == opened.st_ino;
}

}  // namespace

bool create_temp_file(temp_file& t, const std::string& folder, const std::string& name) {
  t = temp_file{nullptr, folder, name};
  const int dir = lock_folder(folder);
  if (dir < 0) return false;
  // Under the lock no running build owns the name: what stands there is a leftover of a killed
  // run or was planted, and goes. Unlinking removes a link itself, never its target.
  (void)::unlinkat(dir, name.c_str(), 0);
  const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(0666));
  if (fd < 0) {
    ::close(dir);
    return false;
  }
  FILE* fp = ::fdopen(fd, "w+b");
  if (fp == nullptr) {
    (void)::unlinkat(dir, name.c_str(), 0);
    ::close(fd);
    ::close(dir);
    return false;
  }
  t.fp = fp;
  t.native = dir;
  return true;
}

bool commit_temp_file(temp_file& t, const std::string& final_name) {
  if (t.fp == nullptr) return false;
  const int dir = static_cast<int>(t.native);
  // A file that another process put under the temporary name is never put in place.
  bool ok = std::fflush(t.fp) == 0 && std::ferror(t.fp) == 0 &&
            is_same_file(dir, t.name, ::fileno(t.fp)) &&
            ::renameat(dir, t.name.c_str(), dir, final_name.c_str()) == 0;
  if (!ok) {
    discard_temp_file(t);
    return false;
  }
  const bool closed = std::fclose(t.fp) == 0;
  ::close(dir);
  t = temp_file{};
  return closed;
}

void discard_temp_file(temp_file& t) {
  if (t.fp == nullptr) return;
  const int dir = static_cast<int>(t.native);
  if (is_same_file(dir, t.name, ::fileno(t.fp))) (void)::unlinkat(dir, t.name.c_str(), 0);
  std::fclose(t.fp);
  t.fp = nullptr;
  ::close(dir);
  t.native = -1;
}

void remove_stale_temp(const std::string& folder, const std::string& name) {
  const int dir = lock_folder(folder);
  if (dir < 0) return;
  (void)::unlinkat(dir, name.c_str(), 0);
  ::close(dir);
}
