// The dynamic-region search: from the first "/*<%" of a file's content through the end of the
// first "%>*/" that starts after it, the content ending at its first NUL byte. The content
// comes in blocks of any size, searched in one pass each.
#ifndef KUV_WEB_REGION_SEARCH_H
#define KUV_WEB_REGION_SEARCH_H

#include <cstddef>
#include <cstdio>

#include "image_format.h"

constexpr std::size_t MARKER_SIZE = 4;
// A marker cut by the end of a block leaves at most three of its bytes there: they are kept
// and searched again in front of the next block.
constexpr std::size_t REGION_KEEP = MARKER_SIZE - 1;

struct region_search {
  uint64 next;              // content offset of the next block's first byte
  uint8 kept[REGION_KEEP];  // the last bytes before the next block
  std::size_t kept_len;
  bool have_open;
  uint64 open_at;
  bool have_close;
  uint64 close_at;
  bool ended;  // a NUL byte or the closing marker was met: later blocks change nothing
};

void region_search_start(region_search& s);
// Searches the next block of content: its n bytes stand at buffer + REGION_KEEP, in a buffer of
// REGION_KEEP + n + 1 bytes. The bytes around the block are the search's own: it puts the bytes
// kept from the block before in front, searches them and the block as one, and ends its pass at
// the NUL it puts behind. False once the result is settled and no more content is needed.
bool region_search_feed(region_search& s, uint8* buffer, std::size_t n);
// The region, or 0 and 0 when the content has none.
void region_search_result(const region_search& s, uint32* dyn_add, uint32* dyn_len);

// The region among the next `length` bytes of fp, read from where it stands in blocks of up to
// `block` bytes into `buffer` (REGION_KEEP + block + 1 bytes), counted from there.
void find_region_in_file(FILE* fp, uint64 length, uint8* buffer, std::size_t block, uint32* dyn_add,
                         uint32* dyn_len);

#endif
