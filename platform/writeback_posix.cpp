// Platform layer for POSIX systems, writeback: on Linux the disk writing started on request
// (sync_file_range) and the cache of a replaced file let go (posix_fadvise).
#include "writeback.h"

#include <fcntl.h>

#include "files.h"

namespace {

#ifdef __linux__
bool write_out(int fd, std::uint64_t from, std::uint64_t to) {
  if (to > from) {
    (void)::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from),
                            SYNC_FILE_RANGE_WRITE);
  }
  return true;
}

void advise_dont_need(int fd) {
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}
#else
bool write_out(int, std::uint64_t, std::uint64_t) {
  return false;
}
void advise_dont_need(int) {}
#endif

}  // namespace

bool start_writeback(FILE* fp, std::uint64_t from, std::uint64_t to) {
  return write_out(::fileno(fp), from, to);
}

void drop_cached_pages(const std::string& path) {
  FILE* fp = open_regular_file(path);
  if (fp == nullptr) return;
  // Only advice: whatever it does not drop is simply left cached.
  advise_dont_need(::fileno(fp));
  std::fclose(fp);
}
