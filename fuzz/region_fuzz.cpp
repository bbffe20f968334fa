// Fuzz target: the region search fed block by block, in blocks of any size, must agree with a
// plain search of the whole content.
//
// Input: byte 0 gives how many block sizes follow (0 to 15), each one byte (a block of 1 to
// 256 bytes); the rest is the file's content. The sizes repeat until the content is used up.
#include "region_search.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

void plain_search(std::string_view content, uint32* addr, uint32* length) {
  content = content.substr(0, content.find('\0'));
  *addr = 0;
  *length = 0;
  const std::size_t open = content.find("/*<%");
  if (open == std::string_view::npos) return;
  const std::size_t close = content.find("%>*/", open + 1);
  if (close == std::string_view::npos) return;
  *addr = static_cast<uint32>(open);
  *length = static_cast<uint32>(close - open + 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] % 16;
  if (size < 1 + count) return 0;
  std::vector<std::size_t> blocks;
  for (std::size_t i = 0; i < count; ++i)
    blocks.push_back(std::size_t{data[1 + i]} + 1);
  const uint8* content = data + 1 + count;
  const std::size_t content_len = size - 1 - count;
  if (blocks.empty()) blocks.push_back(content_len);

  region_search s;
  region_search_start(s);
  std::size_t at = 0;
  for (std::size_t k = 0; at < content_len; ++k) {
    std::size_t n = blocks[k % blocks.size()];
    if (n > content_len - at) n = content_len - at;
    // A buffer of its own for every block, exactly the size the search asks for, so that ASan
    // sees any step outside it and nothing of the block before is left in it.
    std::vector<uint8> buffer(REGION_KEEP + n + 1, 0xEE);
    std::memcpy(buffer.data() + REGION_KEEP, content + at, n);
    if (!region_search_feed(s, buffer.data(), n)) break;
    at += n;
  }
  uint32 addr = 0;
  uint32 length = 0;
  region_search_result(s, &addr, &length);

  uint32 want_addr = 0;
  uint32 want_length = 0;
  plain_search(std::string_view(reinterpret_cast<const char*>(content), content_len), &want_addr,
               &want_length);
  if (addr != want_addr || length != want_length) std::abort();
  return 0;
}
