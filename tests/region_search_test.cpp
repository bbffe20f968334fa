// The dynamic-region search over content fed block by block: the same region for every split.
#include "region_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "region_cases.h"

namespace {

using region::region_case;
using region::region_cases;

// Feeds content to the region search in blocks of the given sizes, cycling through them; each
// block in a buffer of its own, so that nothing of the block before is left in it.
void search_in_blocks(const std::string& content, const std::vector<std::size_t>& sizes,
                      uint32* addr, uint32* length) {
  region_search s;
  region_search_start(s);
  std::size_t at = 0;
  for (std::size_t k = 0; at < content.size(); ++k) {
    std::size_t n = sizes[k % sizes.size()];
    if (n > content.size() - at) n = content.size() - at;
    std::vector<uint8> buffer(REGION_KEEP + n + 1, 0xEE);
    std::memcpy(buffer.data() + REGION_KEEP, content.data() + at, n);
    if (!region_search_feed(s, buffer.data(), n)) break;
    at += n;
  }
  region_search_result(s, addr, length);
}

TEST(DynamicRegion, GivesTheSameRegionForEverySplitOfTheContent) {
  for (const region_case& c : region_cases()) {
    for (std::size_t size = 1; size <= 9; ++size) {
      SCOPED_TRACE(std::string(c.label) + ", blocks of " + std::to_string(size));
      uint32 addr = 1;
      uint32 length = 1;
      search_in_blocks(c.content, {size}, &addr, &length);
      EXPECT_EQ(addr, c.addr);
      EXPECT_EQ(length, c.length);
    }
    for (std::size_t cut = 0; cut <= c.content.size(); ++cut) {
      SCOPED_TRACE(std::string(c.label) + ", cut at " + std::to_string(cut));
      uint32 addr = 1;
      uint32 length = 1;
      search_in_blocks(c.content, {cut == 0 ? c.content.size() + 1 : cut, c.content.size() + 1},
                       &addr, &length);
      EXPECT_EQ(addr, c.addr);
      EXPECT_EQ(length, c.length);
    }
  }
}

TEST(DynamicRegion, EmptyBlocksChangeNothing) {
  region_search s;
  region_search_start(s);
  for (const std::string piece : {"xx/*", "<%yy%>", "*/"}) {
    std::vector<uint8> buffer(REGION_KEEP + piece.size() + 1);
    region_search_feed(s, buffer.data(), 0);
    std::memcpy(buffer.data() + REGION_KEEP, piece.data(), piece.size());
    region_search_feed(s, buffer.data(), piece.size());
  }
  uint32 addr = 0;
  uint32 length = 0;
  region_search_result(s, &addr, &length);
  EXPECT_EQ(addr, 2u);
  EXPECT_EQ(length, 10u);
}

}  // namespace
