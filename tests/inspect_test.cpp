// The inspector: damaged and hostile images, names that must not be extracted, usage.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "damage_table.h"
#include "image_reader.h"
#include "inspect.h"
#include "test_support.h"

namespace {

using damage::bytes_t;
using damage::good_image;
using support::scratch;

// The command lines below name image.bin relative to dir.root, so the image has to lie directly in
// the scratch folder under that name.
void write_image(const scratch& dir, const bytes_t& b) {
  // Building the string from the iterator range keeps the zero bytes; a C string would end at the
  // first one.
  support::write_file(dir / "image.bin", std::string(b.begin(), b.end()));
}

TEST(Inspect, DamagedImagesNameTheirFirstFault) {
  // Three 56-byte headers make 168 bytes, then come the three files' contents and the 8-byte
  // trailer, 199 in all. The damage table's offsets count on this layout, so a different size
  // stops the test here.
  ASSERT_EQ(good_image().size(), 168u + 13u + 7u + 3u + 8u);
  for (const damage::damage_case& c : damage::damaged_images()) {
    SCOPED_TRACE(c.label);
    scratch dir;
    write_image(dir, damage::damaged(c));
    const support::run_result r = support::run_inspect({"image.bin"}, dir.root);
    EXPECT_EQ(r.exit_code, 1);
    // Comparing the whole output, not a part of it, also fails a run that goes on to list files or
    // name a second fault.
    EXPECT_EQ(r.output, "kuv_web_inspect: image.bin: " + c.fault + "\n");
    // The second run asks for extraction from the same image: the target folder itself must not
    // appear, so the image has to be judged before the folder is made.
    const support::run_result x = support::run_inspect({"image.bin", "--extract", "x"}, dir.root);
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_FALSE(support::fs::exists(dir / "x")) << "an invalid image must write nothing";
  }
}

TEST(Inspect, BareTrailerIsAnEmptyImage) {
  scratch dir;
  // Two marker bytes, a four-byte checksum of 0 and the markers again: no headers and no data.
  write_image(dir, {0xAA, 0x88, 0, 0, 0, 0, 0xAA, 0x88});
  const support::run_result r = support::run_inspect({"image.bin", "--extract", "x"}, dir.root);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "0 files, 0 bytes of data, CRC:0, image OK\n");
  // Extracting no files still succeeds and leaves the target folder behind, empty.
  EXPECT_TRUE(support::fs::is_empty(dir / "x"));
}

TEST(Inspect, RefusesNamesThatWouldLeaveTheFolder) {
  const char* names[] = {
      "/../evil.html", "/img/../../x.js", "//etc.css", "/a\\b.css",
      "/C:evil.js",    "/a/b/c.html",     "/./x.js",   "/",
      "noslash.js",    "/a//b.js",        "/img/",     "/img/..",
      "/new\nline.js",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(unsafe_name_reason(name), "");
    scratch dir;
    // The acceptable name comes first, so a tool that checked each name just before writing it
    // would already have left fine.html behind when it reached the bad one.
    write_image(dir, reader::build({{0, "/fine.html", 0, 0, 0, 0, 1, "fine"},
                                    {0, name, 0, 0, 0, 0, 3, "evil"}}));
    // With a target two levels down, "/../evil.html" would land in inner/evil.html and
    // "/img/../../x.js" in inner/x.js, both still within the scratch folder. The check that inner
    // is missing therefore covers them.
    const support::run_result r =
        support::run_inspect({"image.bin", "--extract", "inner/x"}, dir.root);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("nothing extracted"), std::string::npos) << r.output;
    EXPECT_FALSE(support::fs::exists(dir / "inner")) << "nothing may be written";
    EXPECT_FALSE(support::fs::exists(dir / "evil.html"));
    EXPECT_FALSE(support::fs::exists(dir / "x.js"));
  }
  // The other side of the rule, where an empty reason means accepted: a leading dot, spaces and
  // one subfolder pass, while "/a/b/c.html" above, with two, does not.
  for (const char* fine : {"/index.html", "/img/logo.png", "/.html", "/a b/c d.js"}) {
    SCOPED_TRACE(fine);
    EXPECT_EQ(unsafe_name_reason(fine), "");
  }
}

TEST(Inspect, NeverWritesThroughALinkInTheTargetFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need POSIX";
#else
  struct {
    const char* label;
    const char* link;    // made inside the target folder, pointing outside it
    const char* target;  // what it points at
  } cases[] = {
      {"subfolder is a link", "img", "outside"},
      {"file is a link", "b.css", "outside/b.css"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    scratch dir;
    write_image(dir, good_image());
    // Made in both cases, with b.css in it, so that each link resolves to something that exists
    // and a write through it would succeed.
    support::fs::create_directories(dir / "outside");
    support::write_file(dir / "outside/b.css", "untouched");
    support::fs::create_directories(dir / "x");
    support::fs::create_symlink(dir / c.target, dir / "x" / c.link);
    const support::run_result r = support::run_inspect({"image.bin", "--extract", "x"}, dir.root);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("is not a plain"), std::string::npos) << r.output;
    // This catches the folder case, where /img/a.png would follow the link to outside/a.png; the
    // next check catches the file case, where /b.css would overwrite the text there.
    EXPECT_FALSE(support::fs::exists(dir / "outside/a.png"));
    EXPECT_EQ(support::read_file(dir / "outside/b.css"), "untouched");
  }
#endif
}

// Exit code 2 stands for a wrong command line, 1 for an image that cannot be opened, and 0 for a
// listing, help or version. In the listing, offsets add up: 168 + 13 = 181, 181 + 7 = 188.
TEST(Inspect, Usage) {
  scratch dir;
  write_image(dir, good_image());
  struct {
    std::vector<std::string> args;
    int exit_code;
    std::string starts_with;
  } cases[] = {
      {{}, 2, "usage: kuv_web_inspect IMAGE"},
      {{"--help"}, 0, "usage: kuv_web_inspect IMAGE"},
      {{"--version"}, 0, "kuv_web_inspect 1."},
      {{"image.bin", "--extract"}, 2, "usage:"},
      {{"image.bin", "--bogus"}, 2, "kuv_web_inspect: unknown option --bogus"},
      {{"image.bin", "other.bin"}, 2, "usage:"},
      {{"missing.bin"}, 1, "kuv_web_inspect: missing.bin: cannot open it as a file"},
      {{"."}, 1, "kuv_web_inspect: .: cannot open it as a file"},
      {{"image.bin"},
       0,
       "1,/index.html,168,13,2,9\n5,/img/a.png,181,7,0,0\n2,/b.css,188,3,0,0\n"
       "3 files, 23 bytes of data, CRC:"},
  };
  for (const auto& c : cases) {
    // The empty case needs its own label, because args[0] does not exist there.
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0] + " ...");
    const support::run_result r = support::run_inspect(c.args, dir.root);
    EXPECT_EQ(r.exit_code, c.exit_code);
    // Searching backwards from position 0 can match only at the start, so 0 means the output
    // begins with the text. What follows, such as the checksum's digits, is left open.
    EXPECT_EQ(r.output.rfind(c.starts_with, 0), 0u) << r.output;
  }
}

}  // namespace
