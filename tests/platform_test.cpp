// The platform layer's file calls as the builder makes them.
#include "files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "test_support.h"

namespace {

// Regression: on Windows the file came back measured but left at its end, so the region
// search read nothing and every page was stored without its region.
TEST(OpenRegularFile, HandsTheMeasuredFileBackAtItsStart) {
  support::scratch dir;
  support::write_file(dir / "page.html", "ab/*<%x%>*/");
  std::uint64_t size = 0;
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
