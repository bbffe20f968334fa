// The store of the scanned bytes of small files: chunks of a few MiB, filled front to back.
#include "kept_bytes.h"

#include "region_search.h"

namespace {

// A chunk holds many small files and at least one of the largest kept.
constexpr std::size_t CHUNK_SIZE = std::size_t{4} * 1024 * 1024;
static_assert(CHUNK_SIZE >= REGION_KEEP + KEEP_FILE_MAX + 1, "a kept file fits a chunk");

}  // namespace

uint8* keep_room(kept_bytes& k, uint64 n) {
  if (n > KEEP_FILE_MAX || n > KEEP_BUDGET - k.total) return nullptr;
  const auto size = static_cast<std::size_t>(n);
  if (k.chunks.empty() || CHUNK_SIZE - k.used < size + 1) {
    // Fresh memory, touched only where files are read into it.
    k.chunks.emplace_back(new uint8[CHUNK_SIZE]);
    k.used = REGION_KEEP;
  }
  return k.chunks.back().get() + k.used;
}

void keep_bytes(kept_bytes& k, std::size_t n) {
  k.used += n;
  k.total += n;
}
