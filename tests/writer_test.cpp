// The image writer and checksum step, driven stage by stage: header bytes, offsets, the
// trailer, and files that change between the scan and the writer.
#include "main.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "reference_model.h"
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
  EXPECT_EQ(bytes, model::build({{0, "/index.html", 0, 0, 10, 44, 1, page},
                                 {0, "/img/a.png", 0, 0, 0, 0, 5, png}}));
  EXPECT_EQ(printed, "CRC:" + std::to_string(static_cast<int32_t>(model::parse(bytes).checksum)));
  EXPECT_FALSE(run.failed);
}

TEST_F(StageTest, EmptyFileSharesItsAddressWithTheNextOne) {
  support::write_file(dir / "data/empty.js", "");
  support::write_file(dir / "data/next.css", "body{}");
  support::in_folder here(dir.root);
  ASSERT_TRUE(generate_file_struct(3, "empty.js", ""));
  ASSERT_TRUE(generate_file_struct(2, "next.css", ""));
  write_image();
  const model::image img = model::parse(image());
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

  // A file of another length is not the file that was scanned: zeros stand in its place.
  support::write_file(dir / "data/shrinks.html", "0123");
  support::fs::remove(dir / "data/vanishes.css");
  support::write_file(dir / "data/grows.js", "short and then much longer");
  const std::string printed = write_image();

  const model::image img = model::parse(image());
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), 4u);
  EXPECT_EQ(img.records[0].data, std::string(16, '\0'));
  EXPECT_EQ(img.records[1].data, std::string(9, '\0'));
  EXPECT_EQ(img.records[2].data, std::string(5, '\0'));
  EXPECT_EQ(img.records[3].data, "GIF89a");
  EXPECT_EQ(printed.rfind("Read file failed\nRead file failed\nRead file failed\nCRC:", 0), 0u)
      << printed;
  EXPECT_TRUE(run.failed);
}

// Large files take the kernel's copy where there is one; the same rules hold there.
TEST_F(StageTest, LargeFilesThatChangeBetweenTheScanAndTheWriter) {
  std::string big(std::size_t{600} * 1024, 'b');
  for (std::size_t i = 0; i < big.size(); i += 4093)
    big[i] = static_cast<char>('A' + i % 26);
  support::write_file(dir / "data/shrinks.jpg", big);
  support::write_file(dir / "data/grows.jpg", big);
  support::write_file(dir / "data/stays.jpg", big);
  support::write_file(dir / "data/after.css", "after");
  support::in_folder here(dir.root);
  ASSERT_TRUE(generate_file_struct(4, "shrinks.jpg", ""));
  ASSERT_TRUE(generate_file_struct(4, "grows.jpg", ""));
  ASSERT_TRUE(generate_file_struct(4, "stays.jpg", ""));
  ASSERT_TRUE(generate_file_struct(2, "after.css", ""));

  support::write_file(dir / "data/shrinks.jpg", big.substr(0, 300 * 1024 + 1));
  support::write_file(dir / "data/grows.jpg", big + big);
  const std::string printed = write_image();

  const model::image img = model::parse(image());
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), 4u);
  EXPECT_EQ(img.records[0].data, std::string(big.size(), '\0'));
  EXPECT_EQ(img.records[1].data, std::string(big.size(), '\0'));
  EXPECT_EQ(img.records[2].data, big);
  EXPECT_EQ(img.records[3].data, "after");
  EXPECT_EQ(printed.rfind("Read file failed\nRead file failed\nCRC:", 0), 0u) << printed;
  EXPECT_TRUE(run.failed);
}

// The copy takes the file the scan measured, or none: whatever else stands at its name by then
// is taken for a file that is gone, zeros in its place, "Read file failed" and exit status 1.
TEST_F(StageTest, TheCopyTakesTheFileThatWasScannedOrNone) {
  namespace fs = support::fs;
  const std::string page = "0123/*<%region%>*/89";   // region at 4, 14 bytes
  const std::string other = "abcdefghijklmnopqrst";  // as long, without a region
  using step = void (*)(const scratch&, const std::string& page, const std::string& other);
  const step nothing = [](const scratch&, const std::string&, const std::string&) {};
  // The fields in the order a case reads, not packed tight: a table of a few cases.
  struct {  // NOLINT(clang-analyzer-optin.performance.Padding)
    const char* label;
    bool needs_links;
    step before_scan;  // after data/target.html holds `page`
    step after_scan;
    bool copied;
  } cases[] = {
      {"untouched", false, nothing, nothing, true},
      {"replaced by a rename, as long", false, nothing,
       [](const scratch& d, const std::string&, const std::string& o) {
         support::write_file(d / "data/target.new", o);
         fs::rename(d / "data/target.new", d / "data/target.html");
       },
       false},
      {"replaced by a rename, longer", false, nothing,
       [](const scratch& d, const std::string&, const std::string& o) {
         support::write_file(d / "data/target.new", o + o);
         fs::rename(d / "data/target.new", d / "data/target.html");
       },
       false},
      {"cut short in place", false, nothing,
       [](const scratch& d, const std::string&, const std::string&) {
         fs::resize_file(d / "data/target.html", 3);
       },
       false},
      {"rewritten in place, as long, written later", false, nothing,
       [](const scratch& d, const std::string&, const std::string& o) {
         const fs::path p = d / "data/target.html";
         const fs::file_time_type scanned = fs::last_write_time(p);
         support::write_file(p, o);
         fs::last_write_time(p, scanned + std::chrono::seconds(5));
       },
       false},
      // The very file, moved out of data, and a link to it at its name: only the link rule
      // refuses it.
      {"a link swapped in, to the scanned file itself", true, nothing,
       [](const scratch& d, const std::string&, const std::string&) {
         fs::rename(d / "data/target.html", d / "outside/target.html");
         fs::create_symlink(d / "outside/target.html", d / "data/target.html");
       },
       false},
      {"a link swapped in, to another file", true, nothing,
       [](const scratch& d, const std::string&, const std::string&) {
         fs::remove(d / "data/target.html");
         fs::create_symlink(d / "outside/secret.html", d / "data/target.html");
       },
       false},
      {"scanned through a link, unchanged", true,
       [](const scratch& d, const std::string& p, const std::string&) {
         support::write_file(d / "outside/real.html", p);
         fs::remove(d / "data/target.html");
         fs::create_symlink(d / "outside/real.html", d / "data/target.html");
       },
       nothing, true},
      {"scanned through a link, pointed at another file since", true,
       [](const scratch& d, const std::string& p, const std::string&) {
         support::write_file(d / "outside/real.html", p);
         fs::remove(d / "data/target.html");
         fs::create_symlink(d / "outside/real.html", d / "data/target.html");
       },
       [](const scratch& d, const std::string&, const std::string&) {
         fs::remove(d / "data/target.html");
         fs::create_symlink(d / "outside/secret.html", d / "data/target.html");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
#ifdef _WIN32
    if (c.needs_links) continue;  // links need privileges there
#endif
    scratch d;
    support::make_site(d);
    support::write_file(d / "data/target.html", page);
    support::write_file(d / "data/after.css", "after");
    support::write_file(d / "outside/secret.html", other);
    c.before_scan(d, page, other);
    reset_run();
    support::in_folder here(d.root);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(generate_file_struct(1, "target.html", ""));
    ASSERT_TRUE(generate_file_struct(2, "after.css", ""));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(wh[0].dyn_addr, 4u);
    EXPECT_EQ(wh[0].dyn_length, 14u);
    c.after_scan(d, page, other);
    testing::internal::CaptureStdout();
    generate_bin();
    calc_CRC();
    const std::string printed = testing::internal::GetCapturedStdout();

    // The header keeps the scanned file's length and region, over zeros when it is not copied.
    EXPECT_EQ(support::read_bytes(d / "out/kuv_web.bin"),
              model::build({{0, "/target.html", 0, 0, 4, 14, 1,
                             c.copied ? page : std::string(page.size(), '\0')},
                            {0, "/after.css", 0, 0, 0, 0, 2, "after"}}));
    EXPECT_EQ(printed.rfind(c.copied ? "CRC:" : "Read file failed\nCRC:", 0), 0u) << printed;
    EXPECT_EQ(run.failed, !c.copied);
    EXPECT_EQ(support::read_file(d / "outside/secret.html"), other);
  }
}

// Small files are written from the bytes the scan read, larger ones read again: in table order
// either way, each at its offset, and a file changed after the scan refused by either path.
TEST_F(StageTest, KeptAndReopenedFilesGoOutInTableOrder) {
  const auto text = [](std::size_t n, char c) {
    std::string t(n, c);
    for (std::size_t i = 0; i < n; i += 97)
      t[i] = static_cast<char>('a' + i % 23);
    return t;
  };
  const std::string at_limit = text(KEEP_FILE_MAX, 'k');        // kept
  const std::string past_limit = text(KEEP_FILE_MAX + 1, 'r');  // read again
  struct {
    const char* name;
    std::string data;
    bool changes;  // rewritten after the scan, at another length
  } files[] = {
      {"a.css", "small a", false}, {"b.jpg", at_limit, false}, {"c.jpg", past_limit, false},
      {"d.css", "small d", true},  {"e.css", "", false},       {"f.css", "small f", false},
      {"g.jpg", past_limit, true}, {"h.jpg", at_limit, true},  {"i.css", "small i", false},
  };
  support::in_folder here(dir.root);
  std::vector<model::record> want;
  for (const auto& f : files) {
    support::write_file(dir / "data" / f.name, f.data);
    ASSERT_TRUE(generate_file_struct(f.name[2] == 'j' ? 4 : 2, f.name, ""));
    want.push_back({0, std::string("/") + f.name, 0, 0, 0, 0, f.name[2] == 'j' ? 4u : 2u,
                    f.changes ? std::string(f.data.size(), '\0') : f.data});
  }
  for (const auto& f : files) {
    if (f.changes) support::write_file(dir / "data" / f.name, f.data + "longer");
  }
  const std::string printed = write_image();
  EXPECT_EQ(image(), model::build(want));
  EXPECT_EQ(printed.rfind("Read file failed\nRead file failed\nRead file failed\nCRC:", 0), 0u)
      << printed;
}

// The bytes written are the bytes scanned: a file rewritten in place at the same length, its
// time set back, is still the file the scan saw by every sign the system gives, and the image
// holds what the scan read and found the region in.
TEST_F(StageTest, ASmallFileGoesOutAsItWasScanned) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows tells the rewritten file from the scanned one: it is refused there";
#endif
  const std::string page = "0123/*<%region%>*/89";
  support::write_file(dir / "data/page.html", page);
  support::in_folder here(dir.root);
  const auto scanned_time = support::fs::last_write_time(dir / "data/page.html");
  ASSERT_TRUE(generate_file_struct(1, "page.html", ""));
  support::write_file(dir / "data/page.html", "abcdefghijklmnopqrst");
  support::fs::last_write_time(dir / "data/page.html", scanned_time);
  const std::string printed = write_image();
  EXPECT_EQ(image(), model::build({{0, "/page.html", 0, 0, 4, 14, 1, page}}));
  EXPECT_EQ(printed.rfind("CRC:", 0), 0u) << printed;
}

TEST_F(StageTest, OffsetsPastFourGibibytesAreRefusedAtTheScan) {
  // Sparse files: they take no room on disk, and the scan reads only up to their first NUL.
  const uint64 limit = 0xFFFFFFFFull;
  struct {
    const char* name;
    uint64 size;
  } files[] = {
      {"a.jpg", 2000000000ull},
      {"b.jpg", limit - 2ull * 56 - 2000000000ull},  // ends exactly at the last offset
      {"c.jpg", 1},                                  // one byte too many with its header
      {"d.jpg", 0},                                  // its header alone is too many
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
  EXPECT_EQ(wh[1].file_length, limit - 2ull * 56 - 2000000000ull);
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
