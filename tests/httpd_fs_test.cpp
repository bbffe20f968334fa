// The lwIP adapter's hooks on the host, under lwIP's own fs.c and headers, driven the way httpd
// drives them: open, then reads of the send buffer's size until no bytes are left, then close.
// Expected bytes come from the tests' own image builder and by hand; Content-Type from lwIP's
// own table of extensions where httpd writes the headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kuv_web_reader.h"
#include "kwr_httpd_fs.h"
#include "lwip/apps/fs.h"
#include "reference_model.h"

// httpd's table of extensions and the headers it sends for them (tests/httpd_table.c).
extern "C" const char* httpd_table_header(const char* extension);

namespace {

using bytes_t = std::vector<unsigned char>;

// A callback image's storage: counts the reads, fails the one asked for.
struct flash {
  const bytes_t* bytes = nullptr;
  long reads = 0;
  long fail_at = -1;  // the read (counted from 0) that fails; -1 for none
  std::uint32_t largest = 0;
};

int read_flash(void* ctx, std::uint32_t offset, void* buffer, std::uint32_t length) {
  flash& f = *static_cast<flash*>(ctx);
  if (length == 0 || offset > f.bytes->size() || length > f.bytes->size() - offset) return 1;
  if (f.reads++ == f.fail_at) return 1;
  if (length > f.largest) f.largest = length;
  std::memcpy(buffer, f.bytes->data() + offset, length);
  return 0;
}

// One image, opened in memory or through the callback, and served by the adapter.
struct served {
  bytes_t bytes;
  flash storage;
  std::vector<unsigned char> open_buffer = std::vector<unsigned char>(256);
  kwr_image img{};

  served(const std::vector<model::record>& records, bool in_memory) : bytes(model::build(records)) {
    storage.bytes = &bytes;
    const kwr_result r = in_memory ? kwr_open_memory(&img, bytes.data(), bytes.size(), nullptr)
                                   : kwr_open_callback(&img, read_flash, &storage, bytes.size(),
                                                       open_buffer.data(), 256, nullptr);
    EXPECT_EQ(r, KWR_OK);
  }
  served(const served&) = delete;
  served& operator=(const served&) = delete;
};

// What httpd would send for a name: the status of the open, the headers it or the adapter
// writes, and the body; `failed` when a read ended the response early.
struct response {
  bool found = false;
  int status = 0;         // as the status line says
  bool in_place = false;  // handed over at a pointer, never read
  const char* data = nullptr;
  std::string content_type;  // "text/html"
  long content_length = -1;  // -1 when none is sent
  std::string body;
  bool failed = false;
};

// httpd's own choice of Content-Type for a name (get_http_headers): the extension after the
// last ".", looked up in its table without regard to case.
std::string httpd_content_type(const std::string& uri) {
  const std::size_t dot = uri.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  const char* header = httpd_table_header(uri.substr(dot + 1).c_str());
  if (header == nullptr) return "text/plain";
  const std::string line = std::string(header).substr(std::strlen("Content-Type: "));
  return line.substr(0, line.find("\r\n"));
}

// The value of header `name` in `head`, or empty.
std::string header_value(const std::string& head, const std::string& name) {
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

// Opens `uri` as httpd does and reads it in blocks of `block` bytes, as its send buffer takes.
response fetch(const std::string& uri, int block = 1460) {
  response r;
  fs_file file{};
  // A copy of exactly the name's size, so that a read past its end is caught.
  std::vector<char> copy(uri.begin(), uri.end());
  copy.push_back('\0');
  if (fs_open(&file, copy.data()) != ERR_OK) return r;
  r.found = true;
  r.data = file.data;
  r.in_place = file.data != nullptr && fs_bytes_left(&file) == 0;
  std::string stream =
      r.in_place ? std::string(file.data, static_cast<std::size_t>(file.len)) : std::string();
  std::vector<char> buffer(static_cast<std::size_t>(block));
  for (int guard = 0; fs_bytes_left(&file) > 0 && guard < 100000; ++guard) {
    const int n = fs_read(&file, buffer.data(), block);
    if (n < 0) {
      r.failed = true;
      break;
    }
    stream.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if ((file.flags & FS_FILE_FLAGS_HEADER_INCLUDED) != 0) {
    const std::size_t end = stream.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos) << "headers of the adapter's own";
    const std::string head = stream.substr(0, end + 2);
    EXPECT_EQ(head.rfind("HTTP/1.0 ", 0), 0u);
    r.status = std::stoi(head.substr(9, 3));
    r.content_type = header_value(head, "Content-Type");
    const std::string length = header_value(head, "Content-Length");
    if (!length.empty()) r.content_length = std::stol(length);
    r.body = stream.substr(end + 4);
  } else {
    r.content_type = httpd_content_type(uri);
    // httpd's status for the headers it writes (get_http_headers): taken from the name.
    r.status = uri.find("404") != std::string::npos   ? 404
               : uri.find("400") != std::string::npos ? 400
               : uri.find("501") != std::string::npos ? 501
                                                      : 200;
    if ((file.flags & FS_FILE_FLAGS_HEADER_PERSISTENT) != 0) r.content_length = file.len;
    r.body = stream;
  }
  fs_close(&file);
  return r;
}

// The text the firmware writes into every region, and how often it was asked.
struct live_values {
  std::string text = "<b>up 42</b>";
  int calls = 0;
};

std::uint32_t fill_region(void* ctx, const kwr_file* file, char* out, std::uint32_t out_size) {
  live_values& v = *static_cast<live_values*>(ctx);
  ++v.calls;
  EXPECT_NE(file->dyn_length, 0u);
  const std::uint32_t n =
      std::min<std::uint32_t>(out_size, static_cast<std::uint32_t>(v.text.size()));
  std::copy_n(v.text.data(), n, out);
  return static_cast<std::uint32_t>(v.text.size());  // more than fits is cut to out_size
}

// Every test starts from nothing served, no handler.
class HttpdFs : public ::testing::Test {
 protected:
  void SetUp() override {
    kwr_httpd_fs_init(nullptr);
    kwr_httpd_fs_mount("/spi", nullptr);
    kwr_httpd_fs_set_region_handler(nullptr, nullptr);
  }
  void TearDown() override { SetUp(); }
};

std::string big_text(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i)
    s += "line " + std::to_string(i) + "\n";
  s.resize(n);
  return s;
}

const std::vector<model::record>& site() {
  static const std::vector<model::record> records = {
      {0, "/index.html", 0, 0, 3, 12, 1, "<p>/*<%tpl%>*/</p>"},
      {0, "/style.css", 0, 0, 0, 0, 2, "p{}"},
      {0, "/app.js", 0, 0, 0, 0, 3, "let a;"},
      {0, "/img/a.jpg", 0, 0, 0, 0, 4, "JPG"},
      {0, "/img/b.png", 0, 0, 0, 0, 5, "PNG"},
      {0, "/img/c.gif", 0, 0, 0, 0, 6, "GIF"},
  };
  return records;
}

TEST_F(HttpdFs, AFileOfManyBuffersComesThroughTheCallbackInPieces) {
  const std::string text = big_text(5000);
  served spi({{0, "/big.js", 0, 0, 0, 0, 3, text}}, false);
  kwr_httpd_fs_init(&spi.img);
  ASSERT_EQ(kwr_httpd_fs_mount("/spi", &spi.img), 0);
  for (const char* uri : {"/big.js", "/spi/big.js"}) {
    for (const int block : {1460, 2920, 100, 1}) {
      SCOPED_TRACE(std::string(uri) + ", blocks of " + std::to_string(block));
      spi.storage.largest = 0;
      const long reads = spi.storage.reads;
      const response r = fetch(uri, block);
      ASSERT_TRUE(r.found);
      EXPECT_FALSE(r.in_place);
      EXPECT_FALSE(r.failed);
      EXPECT_EQ(r.body, text);
      EXPECT_EQ(r.content_length, 5000);
      EXPECT_EQ(r.content_type, "application/javascript");
      EXPECT_LE(spi.storage.largest, 512u) << "a read of more than one piece";
      EXPECT_GE(spi.storage.reads - reads, 10) << "5000 bytes in pieces of 512 at most";
    }
  }
}

// Each image is looked up through its index: a file of 300 in a callback image costs a few
// reads of names, never a walk of the chain; an image with more files than the index holds is
// walked, and finds the same files.
TEST_F(HttpdFs, LookupsGoThroughTheIndexAndPastItTheWalk) {
  const auto site = [](int files) {
    std::vector<model::record> records;
    records.reserve(static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i)
      records.push_back({0, "/p/" + std::to_string((i * 37) % files) + ".css", 0, 0, 0, 0, 2, "x"});
    return records;
  };
  static_assert(KWR_HTTPD_FS_INDEX_FILES >= 300 && KWR_HTTPD_FS_INDEX_FILES < 2000);
  const std::vector<model::record> small = site(300);
  const std::vector<model::record> large = site(2000);
  served indexed(small, false);
  served walked(large, false);
  kwr_httpd_fs_init(&indexed.img);
  ASSERT_EQ(kwr_httpd_fs_mount("/spi", &walked.img), 0);
  for (const model::record& rec : {small.front(), small.back(), small[150]}) {
    SCOPED_TRACE(rec.name);
    const long reads = indexed.storage.reads;
    struct fs_file file;
    std::string name = rec.name;
    ASSERT_EQ(fs_open(&file, name.data()), ERR_OK);
    fs_close(&file);
    // ceil(log2(301)) = 9 names and the header found.
    EXPECT_LE(indexed.storage.reads - reads, 10);
  }
  const long reads = walked.storage.reads;
  std::string last = "/spi" + large.back().name;
  struct fs_file file;
  ASSERT_EQ(fs_open(&file, last.data()), ERR_OK);
  fs_close(&file);
  EXPECT_GE(walked.storage.reads - reads, 2000) << "the chain walked, a header a read";
  std::string missing = "/p/missing.css";
  EXPECT_NE(fs_open(&file, missing.data()), ERR_OK);
}

TEST_F(HttpdFs, TheRegionIsReplacedWhereverItLies) {
  const struct {
    const char* label;
    std::string page;
    std::uint32_t dyn_addr, dyn_length;
    std::string want;  // with the text "<b>up 42</b>"
  } cases[] = {
      {"at the very start", "/*<%a%>*/ after", 0, 9, "<b>up 42</b> after"},
      {"at the very end", "before /*<%a%>*/", 7, 9, "before <b>up 42</b>"},
      {"the whole page", "/*<%a%>*/", 0, 9, "<b>up 42</b>"},
      {"in the middle of a long page", big_text(1500) + "/*<%x%>*/" + big_text(700), 1500, 9,
       big_text(1500) + "<b>up 42</b>" + big_text(700)},
  };
  for (const bool in_memory : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(in_memory ? "memory, " : "callback, ") + c.label);
      served s({{0, "/index.html", 0, 0, c.dyn_addr, c.dyn_length, 1, c.page}}, in_memory);
      live_values v;
      kwr_httpd_fs_init(&s.img);
      kwr_httpd_fs_set_region_handler(fill_region, &v);
      for (const int block : {1460, 5, 1}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        const int calls = v.calls;
        const response r = fetch("/index.html", block);
        ASSERT_TRUE(r.found);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.body, c.want);
        EXPECT_EQ(r.content_length, static_cast<long>(c.want.size()));
        EXPECT_EQ(r.content_type, "text/html");
        EXPECT_EQ(v.calls, calls + 1) << "asked once, at the open";
      }
    }
  }
}

TEST_F(HttpdFs, RegionTextIsCutAtItsLimit) {
  served s({{0, "/index.html", 0, 0, 1, 9, 1, "</*<%a%>*/>"}}, true);
  live_values v;
  v.text = std::string(KWR_HTTPD_FS_REGION_MAX + 50, 'v');
  kwr_httpd_fs_init(&s.img);
  kwr_httpd_fs_set_region_handler(fill_region, &v);
  const response r = fetch("/index.html");
  EXPECT_EQ(r.body, "<" + std::string(KWR_HTTPD_FS_REGION_MAX, 'v') + ">");
  EXPECT_EQ(r.content_length, KWR_HTTPD_FS_REGION_MAX + 2);
}

// A read of the callback that fails part way ends the response: what was handed over before
// is the file's true beginning, and nothing of the failed block is.
TEST_F(HttpdFs, AFailingReadEndsTheResponseWithNothingWrongSent) {
  const std::string text = big_text(3000);
  for (const bool with_region : {false, true}) {
    SCOPED_TRACE(with_region ? "page with a filled region" : "plain file");
    const std::string page =
        with_region ? text.substr(0, 1000) + "/*<%r%>*/" + text.substr(1000) : text;
    const std::string want =
        with_region ? text.substr(0, 1000) + "<b>up 42</b>" + text.substr(1000) : text;
    served s({{0, "/page.html", 0, 0, with_region ? 1000u : 0u, with_region ? 9u : 0u, 1, page}},
             false);
    live_values v;
    kwr_httpd_fs_init(&s.img);
    kwr_httpd_fs_set_region_handler(fill_region, &v);
    for (long k = 0;; ++k) {
      SCOPED_TRACE("read " + std::to_string(k) + " of the contents fails");
      fs_file file{};
      char uri[] = "/page.html";
      ASSERT_EQ(fs_open(&file, uri), ERR_OK);
      s.storage.fail_at = s.storage.reads + k;
      std::string sent;
      bool failed = false;
      char buffer[700];
      while (fs_bytes_left(&file) > 0) {
        const int n = fs_read(&file, buffer, sizeof buffer);
        if (n < 0) {
          failed = true;
          break;
        }
        sent.append(buffer, static_cast<std::size_t>(n));
      }
      fs_close(&file);
      s.storage.fail_at = -1;
      if (!failed) {
        EXPECT_EQ(sent, want) << "no read failed: the whole file";
        EXPECT_GT(k, 5);
        break;
      }
      EXPECT_LT(sent.size(), want.size());
      EXPECT_EQ(sent, want.substr(0, sent.size())) << "only bytes that were read";
      EXPECT_EQ(sent.size() % sizeof buffer, 0u) << "the failed block is dropped whole";
    }
  }
}

TEST_F(HttpdFs, FilesInMemoryAreHandedOverInPlace) {
  served s(site(), true);
  kwr_httpd_fs_init(&s.img);
  // More files open at once than there are slots: in place they take none.
  std::vector<fs_file> open(KWR_HTTPD_FS_FILES + 3);
  for (std::size_t i = 0; i < open.size(); ++i) {
    const model::record& want = site()[i % site().size()];
    std::string uri = want.name;
    ASSERT_EQ(fs_open(&open[i], uri.data()), ERR_OK) << uri;
    EXPECT_EQ(fs_bytes_left(&open[i]), 0) << "nothing to read";
    ASSERT_EQ(open[i].len, static_cast<int>(want.data.size()));
    // Where the image holds it: after the headers and the files before it.
    std::size_t at = 56 * site().size();
    for (std::size_t k = 0; site()[k].name != want.name; ++k)
      at += site()[k].data.size();
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(open[i].data), s.bytes.data() + at);
  }
  for (fs_file& f : open)
    fs_close(&f);
  // Without a handler a page's region goes out as stored, in place too.
  const response page = fetch("/index.html");
  EXPECT_TRUE(page.in_place);
  EXPECT_EQ(page.body, site()[0].data);
}

TEST_F(HttpdFs, SlotsRunOutAndComeBack) {
  served s(site(), false);
  kwr_httpd_fs_init(&s.img);
  std::vector<fs_file> open(KWR_HTTPD_FS_FILES);
  char uri[] = "/style.css";
  for (fs_file& f : open)
    ASSERT_EQ(fs_open(&f, uri), ERR_OK);
  fs_file one_more{};
  EXPECT_NE(fs_open(&one_more, uri), ERR_OK) << "every slot is taken";
  fs_close(&open[1]);
  ASSERT_EQ(fs_open(&one_more, uri), ERR_OK);
  fs_close(&one_more);
  fs_close(&open[0]);
  for (std::size_t i = 2; i < open.size(); ++i)
    fs_close(&open[i]);
  EXPECT_EQ(fetch("/style.css").body, "p{}");
}

TEST_F(HttpdFs, RootAndPrefixServeTheirIndexPage) {
  served root(site(), true);
  served spi({{0, "/index.html", 0, 0, 0, 0, 1, "spi index"}, {0, "/a.css", 0, 0, 0, 0, 2, "a"}},
             false);
  kwr_httpd_fs_init(&root.img);
  ASSERT_EQ(kwr_httpd_fs_mount("/spi", &spi.img), 0);
  const struct {
    const char* uri;
    const char* body;  // nullptr: not found
  } cases[] = {
      {"/", "<p>/*<%tpl%>*/</p>"},
      {"/index.html", "<p>/*<%tpl%>*/</p>"},
      {"/spi/", "spi index"},
      {"/spi", "spi index"},
      {"/spi/index.html", "spi index"},
      {"/spi/a.css", "a"},
      {"/spi/style.css", nullptr},  // not in that image, and not looked for elsewhere
      {"/spix.css", nullptr},       // another name, not the prefix
      {"/a.css", nullptr},
      {"/a", nullptr},  // shorter than the prefix
      {"/missing.html", nullptr},
      {"/404.html", nullptr},  // httpd then sends its own 404 page
      {"/index.html/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const response r = fetch(c.uri);
    EXPECT_EQ(r.found, c.body != nullptr);
    if (c.body != nullptr && r.found) {
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.content_type,
                std::string(c.uri).find(".css") != std::string::npos ? "text/css" : "text/html");
    }
  }
  EXPECT_EQ(kwr_httpd_fs_mount("/other", &spi.img), -1) << "the table holds two images";
  EXPECT_EQ(kwr_httpd_fs_mount("spi", &spi.img), -1);
  EXPECT_EQ(kwr_httpd_fs_mount("/spi/", &spi.img), -1);
  EXPECT_EQ(kwr_httpd_fs_mount("/", &spi.img), -1);
}

// httpd's table gives our type for each of our extensions, in either case; where the name does
// not say the type code, the adapter writes the headers and the type code's type wins.
TEST_F(HttpdFs, ContentTypeIsTheTypeCodes) {
  for (const bool in_memory : {true, false}) {
    SCOPED_TRACE(in_memory ? "memory" : "callback");
    served s(site(), in_memory);
    kwr_httpd_fs_init(&s.img);
    kwr_httpd_fs_set_region_handler(nullptr, nullptr);
    for (const model::record& f : site()) {
      SCOPED_TRACE(f.name);
      const response r = fetch(f.name);
      EXPECT_EQ(r.content_type, kwr_mime_type(static_cast<std::uint8_t>(f.type)));
      EXPECT_EQ(r.content_length, static_cast<long>(f.data.size()));
      EXPECT_EQ(r.body, f.data);
      EXPECT_EQ(r.in_place, in_memory);
    }
    served odd({{0, "/A.HTML", 0, 0, 0, 0, 1, "upper"},
                {0, "/x.css", 0, 0, 0, 0, 1, "<p>html stored as .css</p>"},
                {0, "/noext", 0, 0, 0, 0, 5, "PNG"},
                {0, "/r.js", 0, 0, 2, 9, 1, "<p/*<%v%>*/p>"}},
               in_memory);
    kwr_httpd_fs_init(&odd.img);
    live_values v;
    kwr_httpd_fs_set_region_handler(fill_region, &v);
    const struct {
      const char* uri;
      const char* type;
      const char* body;
      bool own_head;
    } cases[] = {
        {"/A.HTML", "text/html", "upper", false},
        {"/x.css", "text/html", "<p>html stored as .css</p>", true},
        {"/noext", "image/png", "PNG", true},
        {"/r.js", "text/html", "<p<b>up 42</b>p>", true},  // headers of its own and a region
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.uri);
      const response r = fetch(c.uri, 7);
      EXPECT_EQ(r.content_type, c.type);
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.content_length, static_cast<long>(std::strlen(c.body)));
      if (c.own_head) {
        EXPECT_FALSE(r.in_place);
      }
    }
  }
}

TEST(HttpdFsTable, HttpdAgreesWithTheReaderOnOurExtensions) {
  const char* ext[] = {"html", "css", "js", "jpg", "png", "gif"};
  for (std::uint8_t type = KWR_TYPE_HTML; type <= KWR_TYPE_GIF; ++type) {
    SCOPED_TRACE(ext[type - 1]);
    EXPECT_EQ(httpd_content_type(std::string("/f.") + ext[type - 1]), kwr_mime_type(type));
  }
}

TEST_F(HttpdFs, ErrorPagesOfItsOwnWhereTheImageHasNone) {
  served s(site(), true);
  kwr_httpd_fs_init(&s.img);
  const response r = fetch("/501.html");
  ASSERT_TRUE(r.found);
  EXPECT_TRUE(r.in_place);
  EXPECT_NE(r.body.find("501"), std::string::npos);
  EXPECT_TRUE(fetch("/400.html").found);
  served own({{0, "/501.html", 0, 0, 0, 0, 1, "our own 501"}}, true);
  kwr_httpd_fs_init(&own.img);
  EXPECT_EQ(fetch("/501.html").body, "our own 501");
}

// Browsers send a space and non-ASCII bytes as %XX: the adapter decodes the path before it
// looks the name up, and refuses what no stored name can be. A file is answered with 200
// whatever numbers its name holds, except httpd's own error pages.
TEST_F(HttpdFs, PathsAreDecodedAndEveryFileIs200WhateverItsName) {
  const std::vector<model::record> records = {
      {0, "/a b.css", 0, 0, 0, 0, 2, "a b"},
      {0, "/caf\xC3\xA9.css", 0, 0, 0, 0, 2, "cafe"},
      {0, "/style.css", 0, 0, 0, 0, 2, "p{}"},
      {0, "/s501.css", 0, 0, 0, 0, 2, "s501"},
      {0, "/app400.js", 0, 0, 0, 0, 3, "app400"},
      {0, "/img/logo404.png", 0, 0, 0, 0, 5, "PNG404"},
      {0, "/docs/index.html", 0, 0, 0, 0, 1, "<p>docs</p>"},
      {0, "/404.html", 0, 0, 0, 0, 1, "<p>not here</p>"},
  };
  struct {
    const char* uri;
    int status;  // 0: not found (httpd then sends its 404 page)
    const char* body;
    const char* type;
  } cases[] = {
      {"/a%20b.css", 200, "a b", "text/css"},
      {"/caf%C3%A9.css", 200, "cafe", "text/css"},
      {"/caf%c3%a9.css", 200, "cafe", "text/css"},
      {"/style%2Ecss", 200, "p{}", "text/css"},
      {"/%73tyle.css", 200, "p{}", "text/css"},
      {"/s501.css", 200, "s501", "text/css"},
      {"/app400.js", 200, "app400", "application/javascript"},
      {"/img/logo404.png", 200, "PNG404", "image/png"},
      {"/img/logo%34%304.png", 200, "PNG404", "image/png"},
      {"/docs/", 200, "<p>docs</p>", "text/html"},
      // httpd opens this name for every missing one: it is the image's 404 page.
      {"/404.html", 404, "<p>not here</p>", "text/html"},
      {"/a%zzb.css", 400, "not a path\n", "text/plain; charset=utf-8"},
      {"/style.css%", 400, "not a path\n", "text/plain; charset=utf-8"},
      {"/style.css%4", 400, "not a path\n", "text/plain; charset=utf-8"},
      {"/a%00b.css", 0, "", ""},
      {"/%2E%2E/style.css", 0, "", ""},
      {"/img/../style.css", 0, "", ""},
      {"/img/%2e%2e/style.css", 0, "", ""},
      {"/./style.css", 0, "", ""},
      {"/caf%C3.css", 0, "", ""},
      {"/caf%C3%28.css", 0, "", ""},
      {"/caf%C0%A9.css", 0, "", ""},
      {"/caf%ED%A0%80.css", 0, "", ""},
      {"/a%20b.cs", 0, "", ""},
  };
  for (const bool in_memory : {true, false}) {
    served root(records, in_memory);
    kwr_httpd_fs_init(&root.img);
    ASSERT_EQ(kwr_httpd_fs_mount("/spi", &root.img), 0);
    for (const char* prefix : {"", "/spi"}) {
      for (const auto& c : cases) {
        const std::string uri = prefix + std::string(c.uri);
        // Only the root's /404.html is httpd's error page.
        const int status = c.status == 404 && prefix[0] != '\0' ? 200 : c.status;
        SCOPED_TRACE(uri + (in_memory ? " in memory" : " through the callback"));
        const response r = fetch(uri);
        EXPECT_EQ(r.found, c.status != 0);
        if (!r.found) continue;
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.content_type, c.type);
        EXPECT_EQ(r.content_length, static_cast<long>(r.body.size()));
      }
    }
  }
}

}  // namespace
