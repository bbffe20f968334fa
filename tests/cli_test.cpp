// End-to-end runs of the built tool, each in a fresh folder with standard input from the null
// device: the whole transcript, the exit status and the image read back by the tests' reference
// model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "main.h"
#include "reference_model.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using support::FINISHED;
using support::scratch;
using support::write_file;
using support::fs::path;

std::string crc_text(const std::vector<unsigned char>& image) {
  const model::image img = model::parse(image);
  return "CRC:" + std::to_string(static_cast<int32_t>(img.checksum));
}

std::string listing_line(unsigned type, const std::string& name, std::size_t length,
                         unsigned dyn_addr = 0, unsigned dyn_length = 0) {
  return std::to_string(type) + "," + name + ",0," + std::to_string(length) + "," +
         std::to_string(dyn_addr) + "," + std::to_string(dyn_length);
}

// The files a run is expected to pack, with the listing fields worked out by hand.
struct packed {
  unsigned type;
  std::string name;
  std::string content;
  unsigned dyn_addr;
  unsigned dyn_length;
  std::string shown = {};  // the name as the console shows it, where that is not the name
};

const std::string& shown_name(const packed& p) {
  return p.shown.empty() ? p.name : p.shown;
}

const packed& wanted(const std::vector<packed>& want, const std::string& name) {
  return *std::find_if(want.begin(), want.end(), [&](const packed& p) { return p.name == name; });
}

// kuv_web verifies the image, lists it as the builder did (with the real file_addr) and extracts
// it back to the files that went in.
void expect_inspected(const scratch& dir, const model::image& img,
                      const std::vector<packed>& want_files) {
  std::string want;
  std::size_t data_bytes = 0;
  bool extractable = true;
  for (const model::record& rec : img.records) {
    want += std::to_string(rec.type) + "," + shown_name(wanted(want_files, rec.name)) + "," +
            std::to_string(rec.addr) + "," + std::to_string(rec.length) + "," +
            std::to_string(rec.dyn_addr) + "," + std::to_string(rec.dyn_length) + "\n";
    data_bytes += rec.length;
    // Names that Windows cannot hold: a "\\" (a separator there), < > " | ? * and bytes that
    // are not UTF-8; and names that a listing shows escaped.
    if (rec.name.find_first_of("\\<>\"|?*\xff") != std::string::npos) extractable = false;
    if (shown_name(wanted(want_files, rec.name)) != rec.name) extractable = false;
  }
  want += std::to_string(img.records.size()) + " files, " + std::to_string(data_bytes) +
          " bytes of data, CRC:" + std::to_string(static_cast<int32_t>(img.checksum)) +
          ", image OK\n";
  const support::run_result listed = support::run_kuv_web({"list", "out/kuv_web.bin"}, dir.root);
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.output, want);
  EXPECT_EQ(listed.errors, "");

  const support::run_result extracted =
      support::run_kuv_web({"extract", "out/kuv_web.bin", "extracted"}, dir.root);
  if (!extractable) {
    // Such images are not extracted, so that an extraction gives the same files everywhere.
    EXPECT_EQ(extracted.exit_code, 1);
    EXPECT_FALSE(support::fs::exists(dir / "extracted"));
    return;
  }
  EXPECT_EQ(extracted.exit_code, 0) << extracted.errors;
  std::size_t files = 0;
  for (const auto& e : support::fs::recursive_directory_iterator(dir / "extracted")) {
    if (e.is_regular_file()) ++files;
  }
  EXPECT_EQ(files, img.records.size());
  for (const model::record& rec : img.records) {
    EXPECT_EQ(support::read_file(dir / ("extracted" + rec.name)), rec.data) << rec.name;
  }
  support::fs::remove_all(dir / "extracted");
}

// Checks a run that packs exactly `want`, in the order the listing printed them: the listing
// lines, the closing lines, the checksum and every record of the image, as the tests' reference
// model reads it (the companion reads it back in one test of its own, below).
void expect_packed(const scratch& dir, const support::run_result& r,
                   const std::vector<packed>& want, const std::string& extra_lines = "") {
  const std::vector<unsigned char> bytes = support::read_bytes(dir / "out/kuv_web.bin");
  const model::image img = model::parse(bytes);
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), want.size());

  // The listing's order is the file system's: take it from the image, and check the image
  // holds exactly the expected files.
  std::string listing;
  std::vector<std::string> seen;
  for (const model::record& rec : img.records) {
    const auto it =
        std::find_if(want.begin(), want.end(), [&](const packed& p) { return p.name == rec.name; });
    ASSERT_NE(it, want.end()) << rec.name;
    EXPECT_EQ(rec.type, it->type) << rec.name;
    EXPECT_EQ(rec.data, it->content) << rec.name;
    EXPECT_EQ(rec.dyn_addr, it->dyn_addr) << rec.name;
    EXPECT_EQ(rec.dyn_length, it->dyn_length) << rec.name;
    listing +=
        listing_line(it->type, shown_name(*it), it->content.size(), it->dyn_addr, it->dyn_length) +
        "\n";
    seen.push_back(rec.name);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end());

  const std::vector<std::string> got = support::lines_of(r.output);
  std::vector<std::string> expected =
      support::lines_of(listing + extra_lines + FINISHED + crc_text(bytes));
  // Messages of the scan may come between listing lines; compare them as a whole set, then
  // the order of the listing lines alone.
  std::vector<std::string> a = got, b = expected;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b) << r.output;
  std::vector<std::string> got_listing;
  for (const std::string& line : got) {
    if (!line.empty() && line[0] >= '1' && line[0] <= '6' && line[1] == ',')
      got_listing.push_back(line);
  }
  EXPECT_EQ(got_listing, support::lines_of(listing));
  EXPECT_EQ(
      r.output.substr(r.output.size() - std::string(FINISHED).size() - crc_text(bytes).size()),
      FINISHED + crc_text(bytes));
}

// Makes a site with `make` in a fresh run folder, runs the builder there and checks that it
// packed exactly the files `make` wrote, with exit status 0.
void expect_site_packed(std::vector<packed> (*make)(const scratch& dir)) {
  scratch dir;
  support::make_site(dir);
  const std::vector<packed> want = make(dir);
  const support::run_result r = support::run_tool(dir.root);
  expect_packed(dir, r, want);
  EXPECT_EQ(r.exit_code, 0);
}

std::string page_with_region(std::size_t size, std::size_t open, std::size_t close) {
  std::string s(size, 'h');
  s.replace(open, 4, "/*<%");
  s.replace(close, 4, "%>*/");
  return s;
}

TEST(Cli, OneFile) {
  scratch dir;
  support::make_site(dir);
  write_file(dir / "data/index.html", std::string(100, '<'));
  const support::run_result r = support::run_tool(dir.root);
  const std::vector<unsigned char> bytes = support::read_bytes(dir / "out/kuv_web.bin");
  ASSERT_EQ(bytes.size(), 56u + 100u + 8u);
  EXPECT_EQ(r.output, "1,/index.html,0,100,0,0\n" + std::string(FINISHED) + crc_text(bytes));
  EXPECT_EQ(r.exit_code, 0);
  const model::image img = model::parse(bytes);
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), 1u);
  EXPECT_EQ(img.records[0].next, 0u);
  EXPECT_EQ(img.records[0].addr, 56u);
}

// Names in a folder, sorted.
std::vector<std::string> names_in(const path& folder) {
  std::vector<std::string> names;
  for (const auto& e : support::fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Cli, FoldersThatAreMissingOrEmpty) {
  const std::vector<unsigned char> empty_image = {0xAA, 0x88, 0, 0, 0, 0, 0xAA, 0x88};
  struct {
    const char* label;
    std::vector<std::string> folders;  // made before the run, sorted
    std::vector<std::string> files;    // empty files made before the run
    std::string output;
    int exit_code;
    std::vector<unsigned char> image;  // out/kuv_web.bin afterwards, empty for none
  } cases[] = {
      {"empty data folder", {"data", "out"}, {}, std::string(FINISHED) + "CRC:0", 0, empty_image},
      {"no data folder",
       {"out"},
       {},
       "open dir failed!\n" + std::string(FINISHED) + "CRC:0",
       1,
       empty_image},
      {"no out folder",
       {"data"},
       {"data/index.html"},
       "1,/index.html,0,0,0,0\nopen file failed\n" + std::string(FINISHED) +
           "CRC read open file failed\n",
       1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    scratch dir;
    for (const std::string& f : c.folders)
      support::fs::create_directory(dir / f);
    for (const std::string& f : c.files)
      write_file(dir / f, "");
    const support::run_result r = support::run_tool(dir.root);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(support::fs::exists(dir / "out/kuv_web.bin"), !c.image.empty());
    EXPECT_EQ(support::read_bytes(dir / "out/kuv_web.bin"), c.image);
    EXPECT_EQ(names_in(dir.root), c.folders);  // nothing made beside them, "out" least of all
  }
}

TEST(Cli, ClassifiesWalksAndSkips) {
  scratch dir;
  support::make_site(dir);
  const std::string page = page_with_region(100, 10, 50);
  write_file(dir / "data/index.html", page);
  write_file(dir / "data/about.HTML", "about");
  write_file(dir / "data/.html", "dot");
  write_file(dir / "data/empty.css", "");
  write_file(dir / "data/img/a.png", std::string("\x89PNG\r\n\x1a\n\0/*<%%>*/", 17));
  write_file(dir / "data/img/B.GIF", "GIF89a");
  write_file(dir / "data/img/notes.txt", "skipped");
  write_file(dir / "data/img/old/b.png", "never seen");
  write_file(dir / "data/img.old/c.png", "never entered");
  support::fs::create_directories(dir / "data/old.css");
  support::fs::create_directories(dir / "data/img/deep.js");
  for (const char* skipped :
       {"page.Html", "logo.jpeg", "page.htm", ".htaccess", "jquery.min.js", "x.Jpg"}) {
    write_file(dir / "data" / skipped, "skipped");
  }
  write_file(dir / "data/README", "a plain file without a dot");
  const support::run_result r = support::run_tool(dir.root);
  EXPECT_EQ(r.exit_code, 0);  // a plain file taken for a subfolder is not a failure
  expect_packed(dir, r,
                {
                    {1, "/index.html", page, 10, 44},
                    {1, "/about.HTML", "about", 0, 0},
                    {1, "/.html", "dot", 0, 0},
                    {2, "/empty.css", "", 0, 0},
                    {5, "/img/a.png", std::string("\x89PNG\r\n\x1a\n\0/*<%%>*/", 17), 0, 0},
                    {6, "/img/B.GIF", "GIF89a", 0, 0},
                },
                "sub_dir: open dir failed!\n");
}

TEST(Cli, SubfolderFilesComeRightAfterTheEntriesBeforeIt) {
  scratch dir;
  support::make_site(dir);
  for (const char* name : {"a.js", "b.js", "c.js", "d.js"})
    write_file(dir / "data" / name, name);
  for (const char* name : {"1.png", "2.png", "3.png"})
    write_file(dir / "data/img" / name, name);
  const support::run_result r = support::run_tool(dir.root);
  // Where "img" stands among the data folder's entries, its three files stand together.
  std::vector<std::string> order;
  for (const auto& e : support::fs::directory_iterator(dir / "data")) {
    const std::string n = e.path().filename().string();
    if (n == "img") {
      for (const auto& s : support::fs::directory_iterator(dir / "data/img")) {
        order.push_back("/img/" + s.path().filename().string());
      }
    } else {
      order.push_back("/" + n);
    }
  }
  const model::image img = model::parse(support::read_bytes(dir / "out/kuv_web.bin"));
  ASSERT_EQ(img.error, "");
  std::vector<std::string> names;
  for (const model::record& rec : img.records)
    names.push_back(rec.name);
  EXPECT_EQ(names, order);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Cli, NameLengthLimit) {
  scratch dir;
  support::make_site(dir);
  const std::string ok = "/sub/" + std::string(19, 'n') + ".html";    // 29 characters
  const std::string too_long = "/" + std::string(24, 'm') + ".html";  // 30 characters
  ASSERT_EQ(ok.size(), 29u);
  ASSERT_EQ(too_long.size(), 30u);
  write_file(dir / ("data" + ok), "fits");
  write_file(dir / ("data" + too_long), "does not fit");
  const support::run_result r = support::run_tool(dir.root);
  expect_packed(dir, r, {{1, ok, "fits", 0, 0}}, "pathname: data" + too_long + " is too long!\n");
  EXPECT_EQ(r.exit_code, 1);
}

// Names as the console prints them and as the image stores them, byte for byte: printf
// directives, shell metacharacters, UTF-8, and what reaches the console escaped (control bytes,
// broken UTF-8, C1 controls, bidirectional controls, the backslash).
struct stored_name {
  const char* label;
  std::string name;  // under data/
  unsigned type;
  std::string shown;  // the stored name as printed, where it differs from the stored name
};

std::vector<stored_name> stored_names() {
  std::vector<stored_name> names = {
      {"printf directives", "100%s%n.html", 1, ""},
      {"spaces, quotes and brackets", "a b 'c' (d).css", 2, ""},
      {"shell metacharacters", "$(x);`y`&.js", 3, ""},
      {"a semicolon and brackets", "semi;colon [x].jpg", 4, ""},
      {"plain UTF-8 stays", "caf\xc3\xa9.png", 5, ""},
      {"more printf directives", "%d%x%p.gif", 6, ""},
      {"C1 control", "c1\xc2\x9b.css", 2, "/c1\\xc2\\x9b.css"},
      {"right-to-left override", "evil\xe2\x80\xaegnp.js", 3, "/evil\\xe2\\x80\\xaegnp.js"},
      {"isolate", "sub/\xe2\x81\xa6x.gif", 6, "/sub/\\xe2\\x81\\xa6x.gif"},
  };
#ifndef _WIN32
  // Bytes that Windows does not allow in names.
  const std::vector<stored_name> posix_only = {
      {"bytes that are not UTF-8", "\xff\xfe not UTF-8.js", 3, "/\\xff\\xfe not UTF-8.js"},
      {"a backslash", "back\\slash.gif", 6, "/back\\\\slash.gif"},
      {"characters Windows refuses", "<in >out *?|\".jpg", 4, ""},
      {"clear screen and colour", "\x1b[2J\x1b[31mRED.css", 2, "/\\x1b[2J\\x1b[31mRED.css"},
      {"window title", "\x1b]0;pwned\x07t.js", 3, "/\\x1b]0;pwned\\x07t.js"},
      {"newline", "two\nlines.html", 1, "/two\\x0alines.html"},
      {"a lone byte that is not UTF-8", "\xff.jpg", 4, "/\\xff.jpg"},
      {"a backslash between letters", "a\\b.gif", 6, "/a\\\\b.gif"},
  };
  names.insert(names.end(), posix_only.begin(), posix_only.end());
#endif
  return names;
}

// A site of every stored name, each file holding its label.
std::vector<packed> names_site(const scratch& dir) {
  std::vector<packed> want;
  for (const stored_name& n : stored_names()) {
    write_file(dir / ("data/" + n.name), n.label);
    want.push_back({n.type, "/" + n.name, n.label, 0, 0, n.shown});
  }
  return want;
}

TEST(Cli, NamesAreShownEscapedAndStoredAsTheyAre) {
  expect_site_packed(names_site);
}

std::vector<packed> many_files_site(const scratch& dir) {
  std::vector<packed> want;
  for (int i = 0; i < 150; ++i) {
    const std::string sub = i % 3 == 0 ? "/" : "/s" + std::to_string(i % 5) + "/";
    const std::string name = sub + "f" + std::to_string(i) + ".css";
    const std::string content = "p" + std::to_string(i) + "{/*<%x%>*/}";
    write_file(dir / ("data" + name), content);
    want.push_back({2, name, content, static_cast<unsigned>(content.find('/')), 9});
  }
  return want;
}

TEST(Cli, ManyFiles) {
  expect_site_packed(many_files_site);
}

// Files of several read blocks: the region search carries markers across the block boundaries,
// and the copy takes the kernel's way for the large binary file.
std::vector<packed> large_files_site(const scratch& dir) {
  constexpr std::size_t B = IO_BLOCK_SIZE;
  std::string big(3 * B + 123, 'b');
  for (std::size_t i = 0; i < big.size(); i += 977)
    big[i] = static_cast<char>('a' + i % 26);
  big.replace(B - 2, 4, "%>*/");  // a closing marker before the opening one, across a boundary
  big.replace(B + 5000, 4, "/*<%");
  big.replace(2 * B - 1, 4, "%>*/");  // the first one after it, across the next boundary
  std::string binary(2 * B + 7, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<char>(i * 7 + 1);
  write_file(dir / "data/big.js", big);
  write_file(dir / "data/photo.jpg", binary);
  return {{3, "/big.js", big, B + 5000, (2 * B - 1) - (B + 5000) + 4},
          {4, "/photo.jpg", binary, 0, 0}};
}

TEST(Cli, LargeFilesAreScannedAndCopiedInFull) {
  expect_site_packed(large_files_site);
}

// Images of tens of MiB, written while earlier parts are already going to disk, rebuilt over
// a previous image of the same size: every byte must still be the file's own.
std::vector<packed> large_image_site(const scratch& dir, unsigned run) {
  // NUL-free lowercase text, so that the region search reads all of it.
  const auto text = [](std::size_t size, std::uint64_t seed) {
    std::string s = support::pseudo_random(size, seed);
    for (char& c : s)
      c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    return s;
  };
  // The headers and the odd sizes put every file off a page boundary in the image.
  const std::string small = "small" + std::to_string(run);
  std::string page = text(9 * 1024 * 1024 + 3, 11 + run);
  const std::size_t open = page.size() - 5000 - run;
  page.replace(open, 4, "/*<%");
  page.replace(page.size() - 10, 4, "%>*/");
  const std::string photo = support::pseudo_random(7 * 1024 * 1024 + 1, 23 + run);
  const std::string script = text(5 * 1024 * 1024 + 7, 37 + run);
  write_file(dir / "data/a.css", small);
  write_file(dir / "data/page.html", page);
  write_file(dir / "data/photo.jpg", photo);
  write_file(dir / "data/sub/app.js", script);
  return {{2, "/a.css", small, 0, 0},
          {1, "/page.html", page, static_cast<unsigned>(open),
           static_cast<unsigned>(page.size() - 10 + 4 - open)},
          {4, "/photo.jpg", photo, 0, 0},
          {3, "/sub/app.js", script, 0, 0}};
}

TEST(Cli, LargeImagesAreWholeWhenRebuilt) {
  scratch dir;
  support::make_site(dir);
  for (unsigned run = 0; run < 2; ++run) {
    const std::vector<packed> want = large_image_site(dir, run);
    const support::run_result r = support::run_tool(dir.root);
    expect_packed(dir, r, want);
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(Cli, SecondRunReplacesTheImageAndArgumentsAreIgnored) {
  scratch dir;
  support::make_site(dir);
  write_file(dir / "data/a.js", "first");
  support::run_tool(dir.root);
  write_file(dir / "data/a.js", "second run");
  support::run_options opts;
  opts.args = {"--help", "out/other.bin", "-x"};
  const support::run_result r = support::run_tool(dir.root, opts);
  expect_packed(dir, r, {{3, "/a.js", "second run", 0, 0}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(support::fs::exists(dir / "out/other.bin"));
}

TEST(Cli, ClosedStandardInputEndsTheKeyWait) {
#ifdef _WIN32
  GTEST_SKIP() << "closing a descriptor before exec needs POSIX";
#else
  scratch dir;
  support::make_site(dir);
  write_file(dir / "data/a.js", "x");
  support::run_options opts;
  opts.close_stdin = true;
  const support::run_result r = support::run_tool(dir.root, opts);
  EXPECT_EQ(r.exit_code, 0);
  expect_packed(dir, r, {{3, "/a.js", "x", 0, 0}});
#endif
}

TEST(Cli, OnlyRegularFilesArePacked) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and symbolic links need POSIX";
#else
  scratch dir;
  support::make_site(dir);
  write_file(dir / "data/real.html", "real");
  write_file(dir / "target/linked.css", "through a link");
  write_file(dir / "elsewhere/x.png", "in a linked folder");
  ASSERT_EQ(mkfifo((dir / "data/pipe.html").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "data/fifo.js").c_str(), 0644), 0);
  support::fs::create_directory_symlink(dir / "elsewhere", dir / "data/linked");
  support::fs::create_symlink(dir / "target/linked.css", dir / "data/link.css");
  support::fs::create_symlink(dir / "nowhere.css", dir / "data/dangling.css");
  support::fs::create_symlink("/dev/zero", dir / "data/zero.jpg");
  const support::run_result r = support::run_tool(dir.root);
  expect_packed(dir, r,
                {{1, "/real.html", "real", 0, 0},
                 {2, "/link.css", "through a link", 0, 0},
                 {5, "/linked/x.png", "in a linked folder", 0, 0}});
  EXPECT_EQ(r.exit_code, 0);
#endif
}

TEST(Cli, FileLargerThanFourGibibytesIsRefused) {
  scratch dir;
  support::make_site(dir);
  write_file(dir / "data/small.html", "small");
  write_file(dir / "data/huge.jpg", "");
  support::fs::resize_file(dir / "data/huge.jpg", 0x100000001ull);  // sparse: takes no room
  const support::run_result r = support::run_tool(dir.root);
  expect_packed(dir, r, {{1, "/small.html", "small", 0, 0}},
                "pathname: data/huge.jpg is too large!\n");
  EXPECT_EQ(r.exit_code, 1);
}

// Whatever the run's outcome, "out" holds the image alone afterwards, even when a killed run
// left its temporary image there: a whole run puts its new image in place, and a run that
// cannot complete its image (here a file size limit stops the writing) keeps the previous one.
TEST(Cli, OutHoldsOnlyTheImageWhateverTheOutcome) {
  const auto page = [](std::size_t size) { return std::string(size, 'a'); };
  const auto whole = [&](std::size_t size) {
    return model::build({{0, "/a.html", 0, 0, 0, 0, 1, page(size)}});
  };
  const auto listed = [](std::size_t size) {
    return "1,/a.html,0," + std::to_string(size) + ",0,0\n";
  };
  const std::string not_written =
      "Write file failed\n" + std::string(FINISHED) + "CRC read open file failed\n";
  const std::vector<unsigned char> previous = {1, 2, 3, 4, 5};
  struct outcome {
    const char* label;
    std::size_t page_size;
    std::uint64_t size_limit;  // 0 for none
    std::string output;
    int exit_code;
    std::vector<unsigned char> image;
  };
  std::vector<outcome> cases = {
      {"a whole run", 3000, 0, listed(3000) + FINISHED + crc_text(whole(3000)), 0, whole(3000)},
  };
#ifndef _WIN32
  // A file size limit needs setrlimit.
  cases.push_back({"headers do not fit", 3000, 30, listed(3000) + not_written, 1, previous});
  cases.push_back(
      {"data area does not fit", 3000, 56 + 1000, listed(3000) + not_written, 1, previous});
  cases.push_back({"data of a file the kernel copies does not fit", std::size_t{600} * 1024,
                   56 + std::size_t{300} * 1024, listed(std::size_t{600} * 1024) + not_written, 1,
                   previous});
  // The image was whole but for its trailer: its sum is printed before the failure.
  cases.push_back({"trailer does not fit", 3000, 56 + 3000,
                   listed(3000) + FINISHED + crc_text(whole(3000)) + "Write file failed\n", 1,
                   previous});
#endif
  for (const outcome& c : cases) {
    SCOPED_TRACE(c.label);
    scratch dir;
    support::make_site(dir);
    write_file(dir / "data/a.html", page(c.page_size));
    write_file(dir / "out/kuv_web.bin", std::string(previous.begin(), previous.end()));
    write_file(dir / "out/kuv_web.bin.tmp", "left by a killed run");
    support::run_options opts;
    opts.file_size_limit = c.size_limit;
    const support::run_result r = support::run_tool(dir.root, opts);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(support::read_bytes(dir / "out/kuv_web.bin"), c.image);
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"kuv_web.bin"});
  }
}

// A copy of the shipped example in `dir` (which has no data folder yet).
std::vector<packed> example_site(const scratch& dir) {
  support::fs::remove_all(dir / "data");
  support::fs::copy(to_path(support::host_path(KUV_WEB_SOURCE_DIR)) / "example/data", dir / "data",
                    support::fs::copy_options::recursive);
  const std::string page = support::read_file(dir / "data/index.html");
  const std::size_t open = page.find("/*<%");
  const std::size_t close = page.find("%>*/");
  EXPECT_NE(open, std::string::npos);
  EXPECT_NE(close, std::string::npos);
  return {{1, "/index.html", page, static_cast<unsigned>(open),
           static_cast<unsigned>(close - open + 4)},
          {2, "/style.css", support::read_file(dir / "data/style.css"), 0, 0},
          {3, "/app.js", support::read_file(dir / "data/app.js"), 0, 0},
          {5, "/img/logo.png", support::read_file(dir / "data/img/logo.png"), 0, 0}};
}

TEST(Cli, ShippedExample) {
  expect_site_packed(example_site);
}

// The one round trip through both programs: what the builder packed, kuv_web lists as the
// builder did (with the real file_addr) and extracts back to the files that went in, on sites
// of every stored name, of many files, of files of several read blocks, of an image of tens of
// MiB and on the shipped example.
TEST(Cli, CompanionListsAndExtractsWhatTheBuilderPacked) {
  const struct {
    const char* label;
    std::vector<packed> (*make)(const scratch& dir);
  } sites[] = {
      {"every stored name", names_site},
      {"many files", many_files_site},
      {"files of several read blocks", large_files_site},
      {"an image of tens of MiB", [](const scratch& d) { return large_image_site(d, 0); }},
      {"the shipped example", example_site},
  };
  for (const auto& site : sites) {
    SCOPED_TRACE(site.label);
    scratch dir;
    support::make_site(dir);
    const std::vector<packed> want = site.make(dir);
    const support::run_result r = support::run_tool(dir.root);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const model::image img = model::parse(support::read_bytes(dir / "out/kuv_web.bin"));
    ASSERT_EQ(img.error, "");
    ASSERT_EQ(img.records.size(), want.size());
    expect_inspected(dir, img, want);
  }
}

}  // namespace

namespace {

// What the tests expect of a file, worked out here from its name and bytes alone.
packed expected_record(const std::string& name, const std::string& content) {
  static const std::pair<const char*, unsigned> types[] = {
      {".html", 1}, {".HTML", 1}, {".css", 2}, {".CSS", 2}, {".js", 3},  {".JS", 3},
      {".jpg", 4},  {".JPG", 4},  {".png", 5}, {".PNG", 5}, {".gif", 6}, {".GIF", 6}};
  packed p{0, name, content, 0, 0};
  const std::string base = name.substr(name.rfind('/') + 1);
  const std::size_t dot = base.find('.');
  for (const auto& t : types) {
    if (dot != std::string::npos && base.substr(dot) == t.first) p.type = t.second;
  }
  const std::string text = content.substr(0, content.find('\0'));
  const std::size_t open = text.find("/*<%");
  const std::size_t close = open == std::string::npos ? open : text.find("%>*/", open + 1);
  if (close != std::string::npos) {
    p.dyn_addr = static_cast<unsigned>(open);
    p.dyn_length = static_cast<unsigned>(close - open + 4);
  }
  return p;
}

// The folder every build packs, the same on every host.
TEST(Cli, CrossBuildFolder) {
  scratch dir;
  const path fixture = to_path(support::host_path(KUV_WEB_SOURCE_DIR)) / "tests/cross_data/data";
  support::fs::copy(fixture, dir / "data", support::fs::copy_options::recursive);
  support::fs::create_directory(dir / "out");
  std::vector<packed> want;
  for (const auto& e : support::fs::recursive_directory_iterator(fixture)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = "/" + support::fs::relative(e.path(), fixture).generic_string();
    const packed p = expected_record(rel, support::read_file(e.path()));
    if (p.type != 0) want.push_back(p);
  }
  ASSERT_EQ(want.size(), 120u);
  const support::run_result r = support::run_tool(dir.root);
  expect_packed(dir, r, want);
  EXPECT_EQ(r.exit_code, 0);
}

// The messages that name a path escape it too.
TEST(Cli, MessagesShowTheirNamesEscaped) {
  scratch dir;
  support::make_site(dir);
  std::string extra;
#ifndef _WIN32
  const std::string long_name = "\x1b[2J" + std::string(21, 'l') + ".css";
  write_file(dir / ("data/" + long_name), "too long");
  extra += "pathname: data/\\x1b[2J" + std::string(21, 'l') + ".css is too long!\n";
  write_file(dir / "data/\x1b]2;x\x07.jpg", "");
  support::fs::resize_file(dir / "data/\x1b]2;x\x07.jpg", 0x100000001ull);  // sparse
  extra += "pathname: data/\\x1b]2;x\\x07.jpg is too large!\n";
#else
  const std::string long_name = "\xe2\x80\xae" + std::string(24, 'l') + ".css";
  write_file(dir / ("data/" + long_name), "too long");
  extra += "pathname: data/\\xe2\\x80\\xae" + std::string(24, 'l') + ".css is too long!\n";
#endif
  const support::run_result r = support::run_tool(dir.root);
  expect_packed(dir, r, {}, extra);
  EXPECT_EQ(r.exit_code, 1);  // the names too long and too large
}

TEST(Cli, NewImagesGetThePermissionsTheUmaskLeaves) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits and the umask are POSIX";
#else
  struct {
    int umask;
    unsigned mode;
  } cases[] = {{022, 0644}, {002, 0664}, {077, 0600}, {0, 0666}};
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    scratch dir;
    support::make_site(dir);
    write_file(dir / "data/a.js", "x");
    // A previous image with other permissions changes nothing: the image is a new file.
    write_file(dir / "out/kuv_web.bin", "old");
    ASSERT_EQ(chmod((dir / "out/kuv_web.bin").c_str(), 0600), 0);
    support::run_options opts;
    opts.umask = c.umask;
    ASSERT_EQ(support::run_tool(dir.root, opts).exit_code, 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "out/kuv_web.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
#endif
}

// What cannot be read fails the run (exit 1); what is no regular file or no folder does not.
// The permissions only count for an unprivileged user, so the tool runs as one.
TEST(Cli, WhatCannotBeReadFailsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits are POSIX";
#else
  const std::string why_not = support::why_no_unprivileged_run();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  struct {
    const char* label;
    std::function<void(const scratch&)> make;
    std::string message;  // printed among the listing lines
    int exit_code;
  } cases[] = {
      {"a page without read permission",
       [](const scratch& d) {
         write_file(d / "data/secret.html", "unreadable");
         chmod((d / "data/secret.html").c_str(), 0);
       },
       "", 1},
      {"a page in a subfolder without read permission",
       [](const scratch& d) {
         write_file(d / "data/sub/secret.css", "unreadable");
         chmod((d / "data/sub/secret.css").c_str(), 0);
       },
       "", 1},
      {"a subfolder that can be listed but not entered",
       [](const scratch& d) {
         write_file(d / "data/sub/in.css", "cannot be opened");
         chmod((d / "data/sub").c_str(), 0444);
       },
       "", 1},
      {"a subfolder without any permission",
       [](const scratch& d) {
         write_file(d / "data/locked/in.css", "never seen");
         chmod((d / "data/locked").c_str(), 0);
       },
       "sub_dir: open dir failed!\n", 1},
      {"a link to a folder without any permission",
       [](const scratch& d) {
         write_file(d / "elsewhere/in.css", "never seen");
         chmod((d / "elsewhere").c_str(), 0);
         support::fs::create_directory_symlink(d / "elsewhere", d / "data/linked");
       },
       "sub_dir: open dir failed!\n", 1},
      {"a plain file without a dot, unreadable too",
       [](const scratch& d) {
         write_file(d / "data/README", "taken for a folder");
         chmod((d / "data/README").c_str(), 0);
       },
       "sub_dir: open dir failed!\n", 0},
      {"a folder named like a page, without permission",
       [](const scratch& d) {
         support::fs::create_directories(d / "data/old.css");
         chmod((d / "data/old.css").c_str(), 0);
       },
       "", 0},
      {"a FIFO without permission and a dangling link",
       [](const scratch& d) {
         ASSERT_EQ(mkfifo((d / "data/pipe.js").c_str(), 0), 0);
         support::fs::create_symlink(d / "nowhere.css", d / "data/dangling.css");
       },
       "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    scratch dir;
    support::make_site(dir);
    write_file(dir / "data/index.html", "readable");
    support::give_to_runner(dir.root);
    c.make(dir);
    support::give_to_runner(dir.root);
    support::run_options opts;
    opts.unprivileged = true;
    const support::run_result r = support::run_tool(dir.root, opts);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    expect_packed(dir, r, {{1, "/index.html", "readable", 0, 0}}, c.message);
    // Let the scratch folder go.
    for (const auto& e : support::fs::recursive_directory_iterator(
             dir.root, support::fs::directory_options::skip_permission_denied)) {
      if (!e.is_symlink()) chmod(e.path().c_str(), 0700);
    }
    chmod((dir / "data/locked").c_str(), 0700);
    chmod((dir / "data/sub").c_str(), 0700);
    chmod((dir / "elsewhere").c_str(), 0700);
    chmod((dir / "data/old.css").c_str(), 0700);
  }
#endif
}

// A listing that breaks off part way fails like a folder that cannot be opened: the same
// message, exit 1, and the files listed before the break stay in the image. The break comes
// from a fixture preloaded into the tool, which fails the listing of the folder it is told
// about after two entries.
TEST(Cli, ListingThatBreaksOffFailsTheRun) {
#ifndef KUV_WEB_READDIR_FAULT_PATH
  GTEST_SKIP() << "the listing fault is preloaded into a native Linux build only";
#else
  struct {
    const char* label;
    const char* folder;  // the folder whose listing breaks
    std::string sub;     // where it stands in the data folder, "" for the data folder itself
    const char* message;
  } cases[] = {
      {"a subfolder", "broken", "/broken", "sub_dir: open dir failed!\n"},
      {"the data folder", "data", "", "open dir failed!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    scratch dir;
    support::make_site(dir);
    const std::string& sub = c.sub;
    for (const char* name : {"a.css", "b.css", "c.css", "d.css", "e.css"})
      write_file(dir / ("data" + sub + "/" + name), name);
    // The first two entries, in the order the file system lists them, are the ones packed.
    std::vector<packed> want;
    const std::string folder = sub + "/";
    for (const auto& e : support::fs::directory_iterator(dir / ("data" + sub))) {
      const std::string n = e.path().filename().string();
      if (want.size() < 2) want.push_back({2, folder + n, n, 0, 0});
    }
    support::run_options opts;
    opts.env = {std::string("LD_PRELOAD=") + KUV_WEB_READDIR_FAULT_PATH,
                std::string("KUV_WEB_BROKEN_FOLDER=") + c.folder,
                "ASAN_OPTIONS=verify_asan_link_order=0"};
    const support::run_result r = support::run_tool(dir.root, opts);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    expect_packed(dir, r, want, c.message);
  }
#endif
}

}  // namespace
