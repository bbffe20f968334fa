// Fuzz target: summing the input block by block, with any block sizes that keep every block
// but the last on a 4-byte boundary, must give the one-pass sum of little-endian words.
//
// Input: byte 0 gives how many block sizes follow (0 to 7), each one byte (a block of
// 4 * (b + 1) bytes); the rest is the data. The sizes repeat until the data is used up.
#include "image_format.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] % 8;
  if (size < 1 + count) return 0;
  std::vector<std::size_t> blocks;
  for (std::size_t i = 0; i < count; ++i)
    blocks.push_back(4 * (std::size_t{data[1 + i]} + 1));
  if (blocks.empty()) blocks.push_back(512);
  const uint8* bytes = data + 1 + count;
  const std::size_t len = size - 1 - count;

  uint32 want = 0;
  for (std::size_t i = 0; i < len; i += 4) {
    uint32 word = 0;
    for (std::size_t k = 0; k < 4 && i + k < len; ++k)
      word |= uint32{bytes[i + k]} << (8 * k);
    want += word;
  }

  uint32 got = 0;
  std::size_t at = 0;
  for (std::size_t k = 0; at < len; ++k) {
    std::size_t n = blocks[k % blocks.size()];
    if (n > len - at) n = len - at;
    got = generate_CRC_512(bytes + at, static_cast<int>(n), got);
    at += n;
  }
  if (got != want) std::abort();
  return 0;
}
