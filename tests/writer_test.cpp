// The image writer and checksum step, driven stage by stage: header bytes, offsets, the
// trailer, and files that change between the scan and the writer.
#include "main.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image_reader.h"
#include "test_support.h"

namespace {

using support::scratch;

TEST(SerialiseHeader, WorkedExampleFirstHeader) {
  fsdata_file rec = {};
  rec.next = 56;
  std::memcpy(rec.file_name, "/index.html", 11);
  rec.file_addr = 112;
  rec.file_length = 100;
  rec.dyn_addr = 10;
  rec.dyn_length = 44;
  rec.type = 1;
  const uint8 expected[HEADER_SIZE] = {
      0x38, 0x00, 0x00, 0x00,                                     // next = 56
      '/',  'i',  'n',  'd',  'e', 'x', '.', 'h', 't', 'm', 'l',  // file_name
      0,    0,    0,    0,    0,   0,   0,   0,   0,   0,         //   NUL-padded
      0,    0,    0,    0,    0,   0,   0,   0,   0,              //   to 30 bytes
      0x00, 0x00,                                                 // gap
      0x70, 0x00, 0x00, 0x00,                                     // file_addr = 112
      0x64, 0x00, 0x00, 0x00,                                     // file_length = 100
      0x0A, 0x00, 0x00, 0x00,                                     // dyn_addr = 10
      0x2C, 0x00, 0x00, 0x00,                                     // dyn_length = 44
      0x01,                                                       // type = page
      0x00, 0x00, 0x00,                                           // res
  };
  uint8 out[HEADER_SIZE];
  std::memset(out, 0xEE, sizeof out);
  serialise_header(rec, out);
  EXPECT_EQ(0, std::memcmp(out, expected, HEADER_SIZE));
}

TEST(SerialiseHeader, LongestNameAndWideValuesAreLittleEndian) {
  fsdata_file rec = {};
  const char name[] = "/abcdefghijklmnopqrstuvwx.css";  // 29 characters
  ASSERT_EQ(std::strlen(name), 29u);
  std::memcpy(rec.file_name, name, 29);
  rec.next = 0x01020304;
  rec.file_addr = 0xA1B2C3D4;
  rec.file_length = 0xFFFFFFFF;
  rec.type = 2;
  uint8 out[HEADER_SIZE];
  serialise_header(rec, out);
  EXPECT_EQ(out[0], 0x04);
  EXPECT_EQ(out[3], 0x01);
  EXPECT_EQ(0, std::memcmp(out + 4, name, 29));
  EXPECT_EQ(out[32], 's');  // the last character at record offset 32
  EXPECT_EQ(out[33], 0);    // its terminator at 33
  EXPECT_EQ(out[34], 0);
  EXPECT_EQ(out[35], 0);
  EXPECT_EQ(out[36], 0xD4);
  EXPECT_EQ(out[39], 0xA1);
  EXPECT_EQ(out[40], 0xFF);
  EXPECT_EQ(out[52], 2);
}

class StageTest : public ::testing::Test {
 protected:
  scratch dir;
  void SetUp() override {
    support::make_site(dir);
    reset_run();
  }
  // Runs the writer and the checksum step as the driver does; returns what they printed.
  std::string write_image() {
    testing::internal::CaptureStdout();
    generate_bin();
    calc_CRC();
    return testing::internal::GetCapturedStdout();
  }
  std::string scan() {
    testing::internal::CaptureStdout();
    read_file();
    return testing::internal::GetCapturedStdout();
  }
  std::vector<unsigned char> image() { return support::read_bytes(dir / "out/kuv_web.bin"); }
};

TEST_F(StageTest, WorkedExampleOfTwoFiles) {
  std::string page(100, '.');
  page.replace(10, 4, "/*<%");
  page.replace(50, 4, "%>*/");
  const std::string png(50, 'p');
  support::write_file(dir / "data/index.html", page);
  support::write_file(dir / "data/img/a.png", png);
  support::in_folder here(dir.root);
  ASSERT_TRUE(generate_file_struct(1, "index.html", ""));
  ASSERT_TRUE(generate_file_struct(5, "a.png", "img"));
  EXPECT_EQ(file_add_start, 112u);
  const std::string printed = write_image();

  const std::vector<unsigned char> bytes = image();
  ASSERT_EQ(bytes.size(), 270u);
  // The tests' own writer lays out the same two records, byte for byte.
  EXPECT_EQ(bytes, reader::build({{0, "/index.html", 0, 0, 10, 44, 1, page},
                                  {0, "/img/a.png", 0, 0, 0, 0, 5, png}}));
  EXPECT_EQ(printed, "CRC:" + std::to_string(static_cast<int32_t>(reader::parse(bytes).checksum)));
  EXPECT_FALSE(run.failed);
}

TEST_F(StageTest, EmptyFileSharesItsAddressWithTheNextOne) {
  support::write_file(dir / "data/empty.js", "");
  support::write_file(dir / "data/next.css", "body{}");
  support::in_folder here(dir.root);
  ASSERT_TRUE(generate_file_struct(3, "empty.js", ""));
  ASSERT_TRUE(generate_file_struct(2, "next.css", ""));
  write_image();
  const reader::image img = reader::parse(image());
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), 2u);
  EXPECT_EQ(img.records[0].addr, 112u);
  EXPECT_EQ(img.records[0].length, 0u);
  EXPECT_EQ(img.records[1].addr, 112u);
  EXPECT_EQ(img.records[1].data, "body{}");
}

TEST_F(StageTest, FilesThatChangeBetweenTheScanAndTheWriterKeepEveryOffset) {
  support::write_file(dir / "data/shrinks.html", "0123456789abcdef");
  support::write_file(dir / "data/vanishes.css", "gone soon");
  support::write_file(dir / "data/grows.js", "short");
  support::write_file(dir / "data/stays.gif", "GIF89a");
  support::in_folder here(dir.root);
  ASSERT_TRUE(generate_file_struct(1, "shrinks.html", ""));
  ASSERT_TRUE(generate_file_struct(2, "vanishes.css", ""));
  ASSERT_TRUE(generate_file_struct(3, "grows.js", ""));
  ASSERT_TRUE(generate_file_struct(6, "stays.gif", ""));

  support::write_file(dir / "data/shrinks.html", "0123");
  support::fs::remove(dir / "data/vanishes.css");
  support::write_file(dir / "data/grows.js", "short and then much longer");
  const std::string printed = write_image();

  const reader::image img = reader::parse(image());
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), 4u);
  EXPECT_EQ(img.records[0].data, std::string("0123") + std::string(12, '\0'));
  EXPECT_EQ(img.records[1].data, std::string(9, '\0'));
  EXPECT_EQ(img.records[2].data, "short");
  EXPECT_EQ(img.records[3].data, "GIF89a");
  EXPECT_EQ(printed.rfind("Read file failed\nCRC:", 0), 0u) << printed;
  EXPECT_TRUE(run.failed);
}

// Large files take the kernel's copy where there is one; the same rules hold there.
TEST_F(StageTest, LargeFilesThatChangeBetweenTheScanAndTheWriter) {
  std::string big(600 * 1024, 'b');
  for (std::size_t i = 0; i < big.size(); i += 4093)
    big[i] = static_cast<char>('A' + i % 26);
  support::write_file(dir / "data/shrinks.jpg", big);
  support::write_file(dir / "data/grows.jpg", big);
  support::write_file(dir / "data/after.css", "after");
  support::in_folder here(dir.root);
  ASSERT_TRUE(generate_file_struct(4, "shrinks.jpg", ""));
  ASSERT_TRUE(generate_file_struct(4, "grows.jpg", ""));
  ASSERT_TRUE(generate_file_struct(2, "after.css", ""));

  support::write_file(dir / "data/shrinks.jpg", big.substr(0, 300 * 1024 + 1));
  support::write_file(dir / "data/grows.jpg", big + big);
  const std::string printed = write_image();

  const reader::image img = reader::parse(image());
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), 3u);
  EXPECT_EQ(img.records[0].data,
            big.substr(0, 300 * 1024 + 1) + std::string(big.size() - 300 * 1024 - 1, '\0'));
  EXPECT_EQ(img.records[1].data, big);
  EXPECT_EQ(img.records[2].data, "after");
  EXPECT_EQ(printed.rfind("CRC:", 0), 0u) << printed;
  EXPECT_FALSE(run.failed);
}

TEST_F(StageTest, OffsetsPastFourGibibytesAreRefusedAtTheScan) {
  // Sparse files: they take no room on disk, and the scan reads only up to their first NUL.
  const uint64 limit = 0xFFFFFFFFull;
  struct {
    const char* name;
    uint64 size;
  } files[] = {
      {"a.jpg", 2000000000ull},
      {"b.jpg", limit - 2 * 56 - 2000000000ull},  // ends exactly at the last offset
      {"c.jpg", 1},                               // one byte too many with its header
      {"d.jpg", 0},                               // its header alone is too many
  };
  for (const auto& f : files) {
    support::write_file(dir / "data" / f.name, "");
    support::fs::resize_file(dir / "data" / f.name, f.size);
  }
  support::in_folder here(dir.root);
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    testing::internal::CaptureStdout();
    const bool added = generate_file_struct(4, f.name, "");
    const std::string printed = testing::internal::GetCapturedStdout();
    const bool fits = std::strcmp(f.name, "a.jpg") == 0 || std::strcmp(f.name, "b.jpg") == 0;
    EXPECT_EQ(added, fits);
    EXPECT_EQ(printed, fits ? "" : std::string("pathname: data/") + f.name + " is too large!\n");
  }
  EXPECT_EQ(fsdata_file_num, 2);
  EXPECT_EQ(wh[1].file_length, limit - 2 * 56 - 2000000000ull);
  EXPECT_TRUE(run.failed);
}

TEST_F(StageTest, ScanWithoutADataFolder) {
  support::fs::remove(dir / "data");
  support::in_folder here(dir.root);
  EXPECT_EQ(scan(), "open dir failed!\n");
  EXPECT_EQ(fsdata_file_num, 0);
  EXPECT_TRUE(run.failed);
}

TEST_F(StageTest, LeftoverTemporaryImageIsNeverTakenForThisRun) {
  // A killed run left a temporary image; this run cannot create its own.
  support::write_file(dir / "out/kuv_web.bin.tmp", "stale");
  support::write_file(dir / "out/kuv_web.bin", "previous");
  support::in_folder here(dir.root);
  run.image_ready = false;
  testing::internal::CaptureStdout();
  calc_CRC();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CRC read open file failed\n");
  EXPECT_EQ(support::read_file(dir / "out/kuv_web.bin"), "previous");
  EXPECT_FALSE(support::fs::exists(dir / "out/kuv_web.bin.tmp"));
}

}  // namespace
