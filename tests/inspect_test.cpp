// The inspector: damaged and hostile images, names that must not be extracted, usage.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_reader.h"
#include "inspect.h"
#include "test_support.h"

namespace {

using support::scratch;
using bytes_t = std::vector<unsigned char>;

// Three records, 168 bytes of headers: /index.html (with a region), /img/a.png, /b.css.
bytes_t good_image() {
  return reader::build({{0, "/index.html", 0, 0, 2, 9, 1, "<p/*<%x%>*/p>"},
                        {0, "/img/a.png", 0, 0, 0, 0, 5, std::string("\x89PNG\0\1\2", 7)},
                        {0, "/b.css", 0, 0, 0, 0, 2, "b{}"}});
}

void put_u32(bytes_t& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k)
    b[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
}

// Writes a trailer that matches whatever the bytes before it now hold.
void fix_checksum(bytes_t& b) {
  put_u32(b, b.size() - 6, reader::word_sum(b.data(), b.size() - 8));
}

void write_image(const scratch& dir, const bytes_t& b) {
  support::write_file(dir / "image.bin", std::string(b.begin(), b.end()));
}

TEST(Inspect, DamagedImagesNameTheirFirstFault) {
  struct damage {
    const char* label;
    void (*patch)(bytes_t&);
    bool keep_checksum;  // leave the trailer as it was instead of making it match
    std::string fault;
  };
  const damage cases[] = {
      {"empty file", [](bytes_t& b) { b.clear(); }, true,
       "image is shorter than its 8-byte trailer at offset 0"},
      {"shorter than a trailer", [](bytes_t& b) { b.resize(5); }, true,
       "image is shorter than its 8-byte trailer at offset 0"},
      {"no trailer", [](bytes_t& b) { b.resize(b.size() - 8); }, true,
       "trailer missing: the last 8 bytes are not AA 88 <checksum> AA 88 at offset 183"},
      {"wrong checksum", [](bytes_t& b) { b[170] ^= 1; }, true,
       "trailer checksum does not match the image at offset 193"},
      {"next points backwards", [](bytes_t& b) { put_u32(b, 112, 20); }, false,
       "next points backwards at offset 112"},
      {"next points to its own header", [](bytes_t& b) { put_u32(b, 56, 56); }, false,
       "next points to its own header at offset 56"},
      {"next points past the end", [](bytes_t& b) { put_u32(b, 0, 100000); }, false,
       "next points past the end of the image at offset 0"},
      {"next skips a header", [](bytes_t& b) { put_u32(b, 0, 112); }, false,
       "next does not point at the header right after it at offset 0"},
      {"last next points into the data", [](bytes_t& b) { put_u32(b, 112, 168); }, false,
       "header chain runs into the data area at offset 168"},
      {"name without terminator",
       [](bytes_t& b) {
         for (std::size_t k = 0; k < 30; ++k)
           b[56 + 4 + k] = 'n';
       },
       false, "name has no terminator in its 30 bytes at offset 60"},
      {"type code 7", [](bytes_t& b) { b[112 + 52] = 7; }, false,
       "type code is not 1 to 6 at offset 164"},
      {"type code 0", [](bytes_t& b) { b[52] = 0; }, false, "type code is not 1 to 6 at offset 52"},
      {"first file_addr inside the headers", [](bytes_t& b) { put_u32(b, 36, 112); }, false,
       "header chain runs into the data area at offset 112"},
      {"file_addr off by one", [](bytes_t& b) { put_u32(b, 56 + 36, 182); }, false,
       "file_addr is not where the previous file's data ends at offset 92"},
      {"data past the data area", [](bytes_t& b) { put_u32(b, 112 + 40, 4); }, false,
       "file data runs past the data area at offset 152"},
      {"huge length", [](bytes_t& b) { put_u32(b, 40, 0xFFFFFFFF); }, false,
       "file data runs past the data area at offset 40"},
      {"region past the file", [](bytes_t& b) { put_u32(b, 48, 12); }, false,
       "dynamic region lies outside its file at offset 44"},
      {"region offset near 4 GiB", [](bytes_t& b) { put_u32(b, 44, 0xFFFFFFFE); }, false,
       "dynamic region lies outside its file at offset 44"},
      {"bytes between the data and the trailer",
       [](bytes_t& b) {
         b.insert(b.end() - 8, {'x', 'y'});
       },
       false, "bytes between the last file and the trailer at offset 191"},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.label);
    scratch dir;
    bytes_t b = good_image();
    ASSERT_EQ(b.size(), 168u + 13u + 7u + 3u + 8u);
    c.patch(b);
    if (!c.keep_checksum) fix_checksum(b);
    write_image(dir, b);
    const support::run_result r = support::run_inspect({"image.bin"}, dir.root);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "kuv_web_inspect: image.bin: " + c.fault + "\n");
    const support::run_result x = support::run_inspect({"image.bin", "--extract", "x"}, dir.root);
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_FALSE(support::fs::exists(dir / "x")) << "an invalid image must write nothing";
  }
}

TEST(Inspect, BareTrailerIsAnEmptyImage) {
  scratch dir;
  write_image(dir, {0xAA, 0x88, 0, 0, 0, 0, 0xAA, 0x88});
  const support::run_result r = support::run_inspect({"image.bin", "--extract", "x"}, dir.root);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "0 files, 0 bytes of data, CRC:0, image OK\n");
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
    write_image(dir, reader::build({{0, "/fine.html", 0, 0, 0, 0, 1, "fine"},
                                    {0, name, 0, 0, 0, 0, 3, "evil"}}));
    const support::run_result r =
        support::run_inspect({"image.bin", "--extract", "inner/x"}, dir.root);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("nothing extracted"), std::string::npos) << r.output;
    EXPECT_FALSE(support::fs::exists(dir / "inner")) << "nothing may be written";
    EXPECT_FALSE(support::fs::exists(dir / "evil.html"));
    EXPECT_FALSE(support::fs::exists(dir / "x.js"));
  }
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
    support::fs::create_directories(dir / "outside");
    support::write_file(dir / "outside/b.css", "untouched");
    support::fs::create_directories(dir / "x");
    support::fs::create_symlink(dir / c.target, dir / "x" / c.link);
    const support::run_result r = support::run_inspect({"image.bin", "--extract", "x"}, dir.root);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("is not a plain"), std::string::npos) << r.output;
    EXPECT_FALSE(support::fs::exists(dir / "outside/a.png"));
    EXPECT_EQ(support::read_file(dir / "outside/b.css"), "untouched");
  }
#endif
}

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
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0] + " ...");
    const support::run_result r = support::run_inspect(c.args, dir.root);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.output.rfind(c.starts_with, 0), 0u) << r.output;
  }
}

}  // namespace
