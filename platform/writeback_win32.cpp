// Platform layer for Windows, writeback: the cache manager does both on its own.
#include "writeback.h"

// The cache manager writes behind on its own.
bool start_writeback(FILE*, std::uint64_t, std::uint64_t) {
  return false;
}

// The cache manager reuses the pages of a replaced file by itself.
void drop_cached_pages(const std::string&) {}
