// kuv_web verify and list: damaged and hostile images, the command line, its exit statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "companion.h"
#include "image_reader.h"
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

void write_image(const scratch& dir, const bytes_t& b, const std::string& name = "image.bin") {
  support::write_file(dir / name, std::string(b.begin(), b.end()));
}

// What verify says of an image, called in this process.
std::string check(const scratch& dir) {
  image_file f;
  std::string why = open_image(name_bytes(dir / "image.bin"), f);
  if (why.empty()) why = verify_image(f);
  return why;
}

TEST(Companion, DamagedImagesNameTheirFirstFault) {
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
    EXPECT_EQ(check(dir), c.fault);
    EXPECT_EQ(run_extract({name_bytes(dir / "image.bin"), name_bytes(dir / "x")}), STATUS_FAILED);
    EXPECT_FALSE(support::fs::exists(dir / "x")) << "an invalid image must write nothing";
  }
}

TEST(Companion, EveryExitStatusEndToEnd) {
  scratch dir;
  write_image(dir, good_image());
  bytes_t backwards = good_image();
  put_u32(backwards, 112, 20);
  fix_checksum(backwards);
  write_image(dir, backwards, "bad.bin");
  const std::string summary = "3 files, 23 bytes of data, CRC:" +
                              std::to_string(static_cast<int32_t>(
                                  reader::parse(good_image()).checksum)) +
                              ", image OK\n";
  struct {
    std::vector<std::string> args;
    int exit_code;
    std::string output;  // standard output, whole
    std::string errors;  // standard error, whole
  } cases[] = {
      {{"verify", "image.bin"}, 0, summary, ""},
      {{"list", "image.bin"},
       0,
       "1,/index.html,168,13,2,9\n5,/img/a.png,181,7,0,0\n2,/b.css,188,3,0,0\n" + summary,
       ""},
      {{"verify", "bad.bin"}, 1, "", "kuv_web: bad.bin: next points backwards at offset 112\n"},
      {{"list", "bad.bin"}, 1, "", "kuv_web: bad.bin: next points backwards at offset 112\n"},
      {{"extract", "bad.bin", "x"},
       1,
       "",
       "kuv_web: bad.bin: next points backwards at offset 112\n"},
      {{"verify", "missing.bin"}, 1, "", "kuv_web: missing.bin: cannot open it as a file\n"},
      {{"verify", "."}, 1, "", "kuv_web: .: cannot open it as a file\n"},
      {{"bogus"}, 2, "", "kuv_web: unknown subcommand bogus\nRun with --help for more information.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    const support::run_result r = support::run_kuv_web(c.args, dir.root);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.errors, c.errors);
  }
  EXPECT_FALSE(support::fs::exists(dir / "x"));
}

TEST(Companion, BareTrailerIsAnEmptyImage) {
  scratch dir;
  write_image(dir, {0xAA, 0x88, 0, 0, 0, 0, 0xAA, 0x88});
  const support::run_result r = support::run_kuv_web({"extract", "image.bin", "x"}, dir.root);
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.output, "0 files, 0 bytes of data, CRC:0, image OK\n");
  EXPECT_TRUE(support::fs::is_empty(dir / "x"));
}

TEST(Companion, AnImageNamedOutsideTheAnsiCodePage) {
  // Windows hands a program its arguments in the ANSI code page unless it takes the wide
  // command line.
  scratch dir;
  write_image(dir, good_image(), "caf\xc3\xa9 \xe2\x82\xac.bin");
  const support::run_result r =
      support::run_kuv_web({"verify", "caf\xc3\xa9 \xe2\x82\xac.bin"}, dir.root);
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.output.rfind("3 files, 23 bytes of data", 0), 0u) << r.output;
}

TEST(Companion, Usage) {
  scratch dir;
  write_image(dir, good_image());
  struct {
    std::vector<std::string> args;
    int exit_code;
    std::string output_has;  // found in standard output
    std::string errors_has;  // found in standard error
  } cases[] = {
      {{}, 2, "", "A subcommand is required"},
      {{"--help"}, 0, "Usage: kuv_web [OPTIONS] SUBCOMMAND", ""},
      {{"--version"}, 0, "kuv_web 1.", ""},
      {{"verify", "--help"}, 0, "Usage: kuv_web verify [OPTIONS] IMAGE", ""},
      {{"extract", "--help"}, 0, "Usage: kuv_web extract [OPTIONS] IMAGE DIR", ""},
      {{"explain", "--help"}, 0, "Usage: kuv_web explain [OPTIONS] [DATA]", ""},
      {{"verify"}, 2, "", "IMAGE is required"},
      {{"extract", "image.bin"}, 2, "", "DIR is required"},
      {{"verify", "image.bin", "--bogus"}, 2, "", "--bogus"},
      {{"--bogus"}, 2, "", "Run with --help"},
      {{"verify", "image.bin", "other.bin"}, 2, "", "other.bin"},
      {{"explain", "a", "b"}, 2, "", "b"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& a : c.args)
      label += a + " ";
    SCOPED_TRACE(label);
    const support::run_result r = support::run_kuv_web(c.args, dir.root);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.output.find(c.output_has), std::string::npos) << r.output;
    EXPECT_NE(r.errors.find(c.errors_has), std::string::npos) << r.errors;
    if (c.exit_code != 0) {
      EXPECT_EQ(r.output, "") << "a usage error prints no result";
    }
  }
}

}  // namespace
