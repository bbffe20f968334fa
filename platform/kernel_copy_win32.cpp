// Platform layer for Windows, the fast copy: through the buffer alone.
#include "kernel_copy.h"

// Windows has no copy between two open files inside the kernel.
bool copy_bytes(FILE* in, FILE* out, std::uint64_t n, std::uint64_t* copied) {
  *copied = 0;
  return copy_through_buffer(in, out, n, copied);
}
