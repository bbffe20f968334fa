// The bytes of small files as the scan read them, kept for the copy, so that a small file is
// opened and read once and the image holds exactly the bytes its region was found in.
#ifndef KUV_WEB_KEPT_BYTES_H
#define KUV_WEB_KEPT_BYTES_H

#include <cstddef>
#include <memory>
#include <vector>

#include "image_format.h"

// Files up to this long are kept. At 2 KiB a file the cost of a file is its open, not its
// bytes; past 64 KiB the bytes dominate and the copy of a reopened file (in the kernel for large
// ones) costs about what a copy from memory does, so holding them would buy little for the
// memory it takes.
constexpr std::size_t KEEP_FILE_MAX = std::size_t{64} * 1024;
// At most this much is kept in all; the files after it are reopened by the copy as before.
constexpr uint64 KEEP_BUDGET = uint64{64} * 1024 * 1024;

// Kept files lie back to back in chunks, in the order they were read, so that a run of them is
// one write. Each chunk has room for the region search around the bytes it reads in place.
struct kept_bytes {
  std::vector<std::unique_ptr<uint8[]>> chunks;
  std::size_t used = 0;  // bytes of the last chunk in use, the leading room included
  uint64 total = 0;      // bytes kept in all
};

// Where the next n bytes may be read to be kept, with REGION_KEEP bytes of room in front and
// one behind that the region search may write; null when n is over KEEP_FILE_MAX or the budget
// is spent. Nothing is kept until keep_bytes.
uint8* keep_room(kept_bytes& k, uint64 n);
// Keeps the n bytes just read at keep_room(k, n): the next room begins right after them.
void keep_bytes(kept_bytes& k, std::size_t n);

#endif
