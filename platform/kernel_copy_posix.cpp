// Platform layer for POSIX systems, the fast copy: on Linux a large file is copied inside the
// kernel (copy_file_range), with the buffer for what it cannot copy.
#include "kernel_copy.h"

#include <unistd.h>
#include <cerrno>

namespace {

// Files this large are copied by the kernel; smaller ones cost less through the stdio buffer.
constexpr std::uint64_t KERNEL_COPY_MIN = std::uint64_t{256} * 1024;
// What one call of the kernel's copy may take.
constexpr std::uint64_t KERNEL_COPY_STEP = std::uint64_t{1} << 30;

#ifdef __linux__
// Copies inside the kernel; -1 with errno set when it fails.
ssize_t kernel_copy(int in, int out, std::size_t n) {
  return ::copy_file_range(in, nullptr, out, nullptr, n, 0);
}

// The errors that only mean the kernel cannot copy between these two files.
bool cannot_copy_here(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == EBADF;
}
#else
ssize_t kernel_copy(int, int, std::size_t) {
  errno = ENOSYS;
  return -1;
}
bool cannot_copy_here(int) {
  return true;
}
#endif

}  // namespace

bool copy_bytes(FILE* in, FILE* out, std::uint64_t n, std::uint64_t* copied) {
  *copied = 0;
  if (n < KERNEL_COPY_MIN) return copy_through_buffer(in, out, n, copied);
  // The kernel appends at the descriptor's position: what stdio holds must be there first.
  if (std::fflush(out) != 0) return false;
  const int in_fd = ::fileno(in);
  const int out_fd = ::fileno(out);
  while (*copied < n) {
    const std::uint64_t left = n - *copied;
    const auto step = static_cast<std::size_t>(left < KERNEL_COPY_STEP ? left : KERNEL_COPY_STEP);
    const ssize_t got = kernel_copy(in_fd, out_fd, step);
    if (got > 0) {
      *copied += static_cast<std::uint64_t>(got);
    } else if (got == 0) {
      return true;  // `in` ended early
    } else if (errno != EINTR) {
      // Where the kernel cannot copy between these files, nothing was copied: the buffer will.
      if (*copied == 0 && cannot_copy_here(errno)) return copy_through_buffer(in, out, n, copied);
      return false;
    }
  }
  return true;
}
