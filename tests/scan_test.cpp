// Classification of names and the dynamic-region search, over whole files and block by block.
#include "main.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "content_rules.h"
#include "region_search.h"
#include "test_support.h"

namespace {

TEST(GetFileType, ClassifiesByTheWholeRemainderAfterTheFirstDot) {
  struct {
    const char* label;
    const char* name;
    uint8 want;
  } cases[] = {
      {"page", "index.html", 1},
      {"upper-case page", "index.HTML", 1},
      {"style sheet", "style.css", 2},
      {"upper-case style sheet", "STYLE.CSS", 2},
      {"script", "app.js", 3},
      {"upper-case script", "APP.JS", 3},
      {"jpeg", "photo.jpg", 4},
      {"upper-case jpeg", "PHOTO.JPG", 4},
      {"png", "logo.png", 5},
      {"upper-case png", "logo.PNG", 5},
      {"gif", "anim.gif", 6},
      {"upper-case gif", "anim.GIF", 6},
      {"a name that is only the extension", ".html", 1},
      {"no dot: taken for a subfolder", "img", 0},
      {"plain file without a dot", "README", 0},
      {"only the first dot counts", "jquery.min.js", 255},
      {"mixed case", "index.Html", 255},
      {"mixed case image", "logo.Jpg", 255},
      {"long form of jpg", "logo.jpeg", 255},
      {"short form of html", "page.htm", 255},
      {"dot file", ".htaccess", 255},
      {"the folder itself", ".", 255},
      {"the parent folder", "..", 255},
      {"extension followed by more", "index.html~", 255},
      {"dot at the end", "index.", 255},
      {"folder with a dot", "img.old", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(get_file_type(c.name, static_cast<uint16>(std::strlen(c.name))), c.want);
  }
}

TEST(GetFileType, LooksOnlyAtTheReportedLength) {
  const char name[] = "index.html.bak";
  EXPECT_EQ(get_file_type(name, 10), 1);  // "index.html"
  EXPECT_EQ(get_file_type(name, 5), 0);   // "index"
  EXPECT_EQ(get_file_type(name, 0), 0);
}

struct region_case {
  const char* label;
  std::string content;
  uint32 addr;
  uint32 length;
};

std::string with_nul(const char* a, const char* b) {
  return std::string(a) + '\0' + b;
}

std::vector<region_case> region_cases() {
  return {
      {"open at 10, first close at 50",
       std::string(10, 'a') + "/*<%" + std::string(36, 'b') + "%>*/tail", 10, 44},
      {"opening marker without a closing one", "xx/*<% hello", 0, 0},
      {"NUL byte before the markers", with_nul("ab", "/*<% x %>*/"), 0, 0},
      {"NUL byte between the markers", with_nul("/*<% a", " %>*/"), 0, 0},
      {"region at the very start", "/*<%" + std::string(16, 'c') + "%>*/", 0, 24},
      {"markers sharing their percent sign", "/*<%>*/", 0, 7},
      {"empty region", "/*<%%>*/", 0, 8},
      {"closing marker first, a later one closes", "%>*/ab/*<%cd%>*/", 6, 10},
      {"closing marker first, none after the opening", "%>*/ab/*<%cd", 0, 0},
      {"closing marker only", "abc %>*/ def", 0, 0},
      {"no markers", "<html><body>plain</body></html>", 0, 0},
      {"empty file", "", 0, 0},
      {"false start before the opening marker", "/*</*<%x%>*/", 3, 9},
      {"only the first region counts", "/*<%a%>*/ /*<%b%>*/", 0, 9},
      {"percent signs all around", "%%%%/*<%%%%>*/%%", 4, 10},
      {"opening marker cut short at the end", "abc/*<", 0, 0},
  };
}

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
  for (const region_case& c : region_cases()) {
    SCOPED_TRACE(c.label);
    uint32 addr = 0;
    uint32 length = 0;
    search_file(c.content, c.content.size(), &addr, &length);
    EXPECT_EQ(addr, c.addr);
    EXPECT_EQ(length, c.length);
  }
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

namespace {

// Regression: on Windows the file came back measured but left at its end, so the region
// search read nothing and every page was stored without its region.
TEST(OpenRegularFile, HandsTheMeasuredFileBackAtItsStart) {
  support::scratch dir;
  support::write_file(dir / "page.html", "ab/*<%x%>*/");
  uint64 size = 0;
  FILE* fp = open_regular_file(support::fs::path(dir / "page.html").string(), &size);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(size, 11u);
  char first[3] = {};
  EXPECT_EQ(std::fread(first, 1, 2, fp), 2u);
  EXPECT_STREQ(first, "ab");
  std::fclose(fp);
  EXPECT_EQ(open_regular_file(dir.root.string()), nullptr);  // a folder is not a file
}

}  // namespace
