// The builder's search for a file's dynamic region (get_file_dyn): over a whole file, over
// files of several read blocks, and over the measured length only.
#include "main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "region_cases.h"
#include "test_support.h"

namespace {

// The file lives in a scratch folder of its own: tmpfile() names clash between parallel test
// processes on Windows.
void search_file(const std::string& content, uint64 file_len, uint32* addr, uint32* length) {
  support::scratch dir;
  support::write_file(dir / "content", content);
  FILE* fp = open_file(support::fs::path(dir / "content").string(), "rb");
  ASSERT_NE(fp, nullptr);
  *addr = 12345;
  *length = 12345;
  get_file_dyn(addr, length, fp, file_len);
  std::fclose(fp);
}

TEST(DynamicRegion, FindsTheRegionInAWholeFile) {
  for (const region::region_case& c : region::region_cases()) {
    SCOPED_TRACE(c.label);
    uint32 addr = 0;
    uint32 length = 0;
    search_file(c.content, c.content.size(), &addr, &length);
    EXPECT_EQ(addr, c.addr);
    EXPECT_EQ(length, c.length);
  }
}

// Files of one read block and more, read by the scan block by block: markers cut by the block
// boundaries, and the file of 51200 bytes that the image format's first builders were limited
// to, searched to its very end.
TEST(DynamicRegion, LargeFiles) {
  struct large_case {
    const char* label;
    std::size_t size;
    std::size_t open;   // where "/*<%" is put
    std::size_t close;  // where "%>*/" is put
    std::size_t nul;    // where a NUL byte is put, or 0 for none
    uint32 addr;
    uint32 length;
  };
  constexpr std::size_t B = IO_BLOCK_SIZE;
  const large_case cases[] = {
      {"a 51200-byte file, closing marker ending at its last byte", 51200, 100, 51200 - 4, 0, 100,
       51200 - 100},
      {"both markers straddling a block boundary", 3 * B + 17, B - 2, 2 * B - 1, 0, B - 2,
       (2 * B - 1) - (B - 2) + 4},
      {"markers cut after their first and their third byte", 2 * B + 5, B - 1, 2 * B - 3, 0, B - 1,
       B - 2 + 4},
      {"closing marker ending at the last byte of a block", B + 9, 7, B - 4, 0, 7, B - 7},
      {"opening marker ending at the last byte of a block", B + 60, B - 4, B + 20, 0, B - 4, 28},
      {"region far into the file", 5 * B, 3 * B + 100, 4 * B + 1000, 0, 3 * B + 100, B + 904},
      {"NUL byte right after a block", B + 100, B - 20, B + 50, B, 0, 0},
      {"NUL byte in a later block ends the search", 3 * B, B / 2, 2 * B + 8, B + 5, 0, 0},
  };
  for (const large_case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string content(c.size, 'z');
    content.replace(c.open, 4, "/*<%");
    content.replace(c.close, 4, "%>*/");
    if (c.nul != 0) content[c.nul] = '\0';
    uint32 addr = 0;
    uint32 length = 0;
    search_file(content, content.size(), &addr, &length);
    EXPECT_EQ(addr, c.addr);
    EXPECT_EQ(length, c.length);
  }
}

TEST(DynamicRegion, SearchesOnlyTheMeasuredLength) {
  // A file that grew after it was measured: its new bytes are not part of it.
  const std::string content = "ab/*<%cd%>*/";
  uint32 addr = 0;
  uint32 length = 0;
  search_file(content, 10, &addr, &length);
  EXPECT_EQ(addr, 0u);
  EXPECT_EQ(length, 0u);
  search_file(content, 12, &addr, &length);
  EXPECT_EQ(addr, 2u);
  EXPECT_EQ(length, 10u);
}

}  // namespace
