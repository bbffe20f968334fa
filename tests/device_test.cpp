// The site as the emulated device serves it: the serving firmware runs under QEMU with lwIP's
// web server, and a real HTTP client and headless Chromium fetch the example from it through
// QEMU's forwarded loopback port, against the image it was built with.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser_support.h"
#include "http_client.h"
#include "reference_model.h"
#include "serve_support.h"
#include "test_support.h"

namespace {

namespace fs = support::fs;

// What the firmware prints before the text it put in a page's region, and its ready line.
constexpr std::string_view REGION_LINE = "region /index.html: ";
constexpr std::string_view READY_LINE = "ready: ";

// The two images the firmware serves: the one in flash at the root, the callback one under /spi.
const char* const PREFIXES[] = {"", "/spi"};

// A loopback port that was free a moment ago, for QEMU to forward.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

struct device {
  std::unique_ptr<support::background> qemu;
  int port = 0;
  std::string url;
  std::string failed_output;  // what the last start that failed printed
  bool answered = false;      // a request has had an answer
  ~device() {
    if (qemu) qemu->interrupt();
  }
};

// Starts the serving firmware under QEMU, its user network reachable only through one
// forwarded loopback port, and waits for its ready line; false when it never comes.
bool start_device(device& d, const fs::path& dir) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    d.port = free_port();
    if (d.port <= 0) continue;
    support::run_options options;
    options.merge_stderr = true;
    // No monitor and no serial port: QEMU then needs no standard input.
    options.args = {"120",
                    KUV_WEB_QEMU_ARM,
                    "-M",
                    "mps2-an385",
                    "-nographic",
                    "-monitor",
                    "none",
                    "-serial",
                    "null",
                    "-semihosting-config",
                    "enable=on,target=native",
                    "-kernel",
                    KUV_WEB_NET_FIRMWARE,
                    "-nic",
                    "user,restrict=on,hostfwd=tcp:127.0.0.1:" + std::to_string(d.port) + "-:80"};
    d.qemu = std::make_unique<support::background>(KUV_WEB_TIMEOUT, dir, options);
    if (d.qemu->wait_for_line(std::string(READY_LINE), 60) >= 0) {
      d.url = "http://127.0.0.1:" + std::to_string(d.port) + "/";
      return true;
    }
    // Most likely the port was taken in between: try another.
    d.qemu->interrupt();
    d.failed_output.clear();
    for (const std::string& line : d.qemu->lines())
      d.failed_output += line + "\n";
    d.qemu.reset();
  }
  return false;
}

struct reply {
  int status = 0;  // 0 when no answer came
  std::string body;
  std::string type;
  std::string length;
  std::string fill;  // the region text the firmware said it wrote for this request
};

// One request on a connection of its own. Until the device has answered once, QEMU may still
// be forwarding to a guest that is not listening yet, so such a request without an answer is
// tried again a few times; after that, no answer is an answer (status 0).
reply fetch(device& d, const std::string& method, const std::string& path) {
  reply r;
  const int attempts = d.answered ? 1 : 5;
  for (int attempt = 0; attempt < attempts && r.status == 0; ++attempt) {
    const std::size_t from = d.qemu->lines().size();
    http_client::connection client("127.0.0.1", d.port);
    const std::optional<http_client::response> result =
        http_client::request(client, method, path, {}, "", 10);
    if (!result) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    d.answered = true;
    r.status = result->status;
    r.body = result->body;
    r.type = result->header("content-type");
    r.length = result->header("content-length");
    // The firmware prints a page's region text before the page goes out; only pages have one,
    // so for other files the lines so far are enough.
    const double wait = r.status == 200 && r.type == "text/html" ? 2 : 0;
    const int at =
        r.status == 200 ? d.qemu->wait_for_line(std::string(REGION_LINE), wait, from) : -1;
    if (at >= 0) r.fill = d.qemu->lines()[static_cast<std::size_t>(at)].substr(REGION_LINE.size());
  }
  return r;
}

// A stored name as a browser puts it in a request: every byte but letters, digits, "-._~" and
// "/" as %XX.
std::string target_of(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        std::string_view("-._~/").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

model::image the_image() {
  return model::parse(support::read_bytes(KUV_WEB_NET_IMAGE));
}

// A file as it must arrive: its contents, with the region (markers included) replaced by the
// text the firmware wrote when it has one.
std::string expected_body(const model::record& rec, const std::string& fill) {
  if (rec.dyn_length == 0) return rec.data;
  const std::uint32_t start = rec.dyn_addr;  // from the start of the file
  return rec.data.substr(0, start) + fill + rec.data.substr(start + rec.dyn_length);
}

// The region text: the live values, uptime in SysTick ticks, and the firmware's build string.
const std::regex& fill_text() {
  static const std::regex text(
      "<tr><td>Firmware</td><td>kuv_web [0-9.]+ net firmware</td></tr>"
      "<tr><td>Uptime</td><td>([0-9]+) ticks</td></tr>"
      "<tr><td>IP address</td><td>10\\.0\\.2\\.15</td></tr>");
  return text;
}

class Device : public ::testing::Test {
 protected:
  void SetUp() override {
    image = the_image();
    ASSERT_EQ(image.error, "");
    ASSERT_FALSE(image.records.empty());
    ASSERT_TRUE(start_device(dev, dir.root)) << "no ready line from the firmware; QEMU said:\n"
                                             << dev.failed_output;
  }

  support::scratch dir;
  device dev;
  model::image image;
};

// The bytes read from the SPI flash area so far, from the firmware's latest report at or after
// line `from` (it reports at the ready line and then once a second when they have grown);
// -1 when no report comes within `seconds`.
long spi_bytes_read(device& d, std::size_t from, double seconds) {
  const std::regex report("spi flash: [0-9]+ transfers, ([0-9]+) bytes read");
  if (d.qemu->wait_for_line("spi flash: ", seconds, from) < 0) return -1;
  long bytes = -1;
  const std::vector<std::string> lines = d.qemu->lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], m, report)) bytes = std::stol(m[1]);
  }
  return bytes;
}

TEST_F(Device, EveryFileOfBothImagesArrivesByteForByte) {
  // What the open and the checksum read through the callback at start-up.
  const long at_start = spi_bytes_read(dev, 0, 5);
  ASSERT_GT(at_start, 0);
  long through_callback = 0;
  long last_uptime = -1;
  int pages = 0;
  for (const char* prefix : PREFIXES) {
    for (const model::record& rec : image.records) {
      const std::string path = prefix + target_of(rec.name);
      const reply r = fetch(dev, "GET", path);
      ASSERT_EQ(r.status, 200) << path;
      EXPECT_EQ(r.type, model::mime_type(rec.type)) << path;
      if (rec.dyn_length != 0) {
        std::smatch live;
        ASSERT_TRUE(std::regex_match(r.fill, live, fill_text())) << path << ": " << r.fill;
        // Live values: the uptime goes on counting from one page to the next.
        const long uptime = std::stol(live[1]);
        EXPECT_GT(uptime, last_uptime) << path;
        last_uptime = uptime;
        ++pages;
      } else {
        EXPECT_EQ(r.fill, "") << path << ": a region written for a file without one";
      }
      EXPECT_EQ(r.body, expected_body(rec, r.fill)) << path;
      EXPECT_EQ(r.length, std::to_string(r.body.size())) << path;
      if (prefix[0] != '\0') through_callback += rec.length - rec.dyn_length;
    }
  }
  EXPECT_EQ(pages, 2);
  // The /spi files came through the read callback: at least every byte of them that was sent
  // (all but the region) was read from the SPI flash area after start-up.
  const std::size_t now = dev.qemu->lines().size();
  EXPECT_GE(spi_bytes_read(dev, now, 3) - at_start, through_callback);
}

TEST_F(Device, SlashGivesIndexHtmlAndAMissingNameIs404) {
  const model::record* index = nullptr;
  for (const model::record& rec : image.records)
    if (rec.name == "/index.html") index = &rec;
  ASSERT_NE(index, nullptr);
  for (const char* path : {"/", "/spi/"}) {
    const reply r = fetch(dev, "GET", path);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.type, "text/html") << path;
    EXPECT_EQ(r.body, expected_body(*index, r.fill)) << path;
  }
  for (const char* path : {"/missing.html", "/spi/missing.html", "/img/", "/spi/img/logo.gif"}) {
    const reply r = fetch(dev, "GET", path);
    EXPECT_EQ(r.status, 404) << path;
  }
}

TEST_F(Device, HeadIsAnsweredWithoutABody) {
  const reply r = fetch(dev, "HEAD", "/index.html");
  // lwIP's web server implements GET only: HEAD is answered 501, never with the page.
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(r.body, "");
  // The server goes on serving afterwards.
  EXPECT_EQ(fetch(dev, "GET", "/style.css").status, 200);
}

TEST_F(Device, TwentyRequestsInARowOnFreshConnections) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    const model::record& rec = image.records[static_cast<std::size_t>(i) % image.records.size()];
    const std::string path = PREFIXES[i % 2] + target_of(rec.name);
    const reply r = fetch(dev, "GET", path);
    ASSERT_EQ(r.status, 200) << "request " << i << ": " << path;
    EXPECT_EQ(r.body, expected_body(rec, r.fill)) << "request " << i << ": " << path;
  }
  // A generous bound: each takes milliseconds on the emulated device.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  // The firmware tells its deepest stack once a second when it has grown: after a report
  // that covers the requests, serving must have left a margin in the linker script's 4 KiB.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_GE(dev.qemu->wait_for_line("stack: ", 1), 0);
  unsigned long deepest = 0;
  for (const std::string& line : dev.qemu->lines())
    if (line.rfind("stack: ", 0) == 0) deepest = std::max(deepest, std::stoul(line.substr(7)));
  EXPECT_LT(deepest, 4096u - 512u);
}

// A connection to the device's forwarded port that this test drives byte by byte; -1 when it
// cannot be made.
int connect_to(const device& d) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(d.port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_text(int fd, const std::string& text) {
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Clients that stall half way through their request, and clients that ask for a file read
// through the callback and go away without reading the answer (some with a reset), more of
// them than the adapter has file slots: the device goes on serving every file right, so no
// slot is lost to a connection that ended early.
TEST_F(Device, StalledAndVanishingClientsDoNotStopIt) {
  ASSERT_EQ(fetch(dev, "GET", "/style.css").status, 200);
  std::vector<int> stalled;
  for (int i = 0; i < 3; ++i) {
    const int fd = connect_to(dev);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(send_text(fd, "GET /spi/index.html HTTP/1.0\r\nHost: dev"));
    stalled.push_back(fd);
  }
  for (int i = 0; i < 12; ++i) {
    const int fd = connect_to(dev);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(send_text(fd, i % 2 == 0 ? "GET /spi/app.js HTTP/1.0\r\n\r\n"
                                         : "GET /spi/index.html HTTP/1.0\r\n\r\n"));
    if (i % 3 == 0) {
      // Closed with unread data and a zero linger: a reset instead of an orderly close.
      const linger reset{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    close(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const char* prefix : PREFIXES) {
    for (const model::record& rec : image.records) {
      const std::string path = prefix + target_of(rec.name);
      const reply r = fetch(dev, "GET", path);
      ASSERT_EQ(r.status, 200) << path;
      EXPECT_EQ(r.body, expected_body(rec, r.fill)) << path;
    }
  }
  for (const int fd : stalled)
    close(fd);
}

// The script a person starts the device with: it names the URL to open, and the site is
// there once the firmware is ready.
TEST(DeviceScript, ServeOnDevicePrintsTheUrlAndServes) {
  support::scratch dir;
  const int port = free_port();
  ASSERT_GT(port, 0);
  support::run_options options;
  options.merge_stderr = true;
  options.env = {"NET_TIME_LIMIT=60"};
  options.args = {std::string(KUV_WEB_SOURCE_DIR) + "/firmware/serve_on_device.sh",
                  std::to_string(port), KUV_WEB_NET_FIRMWARE};
  device d;
  d.port = port;
  d.qemu = std::make_unique<support::background>(browser_support::find_on_path({"bash"}), dir.root,
                                                 options);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_GE(d.qemu->wait_for_line("open " + url + " (the image in flash)", 10), 0);
  ASSERT_GE(d.qemu->wait_for_line(std::string(READY_LINE), 60), 0);
  EXPECT_EQ(fetch(d, "GET", "/").status, 200);
  EXPECT_EQ(fetch(d, "GET", "/spi/app.js").status, 200);
}

// What the example's script wrote into the page when its style sheet applied and its logo
// (16 by 16 pixels) loaded.
constexpr std::string_view SCRIPT_RAN =
    "<p id=\"seen\" data-style-sheet=\"applied\" data-logo=\"16x16\">Style sheet applied, logo "
    "loaded (16 by 16 pixels).</p>";

// A screenshot of `url`, kept in the build folder under `name` for a person to look at.
std::string screenshot(const browser_support::chromium& browser, const std::string& url,
                       const std::string& name) {
  const fs::path picture = fs::path(KUV_WEB_BINARY_DIR) / "device" / name;
  fs::create_directories(picture.parent_path());
  fs::remove(picture);
  const support::run_result shot = browser_support::run_chromium(
      browser, {"--window-size=800,600", "--screenshot=" + picture.string(), url});
  EXPECT_EQ(shot.exit_code, 0) << shot.errors;
  return fs::exists(picture) ? support::read_file(picture) : "";
}

// The region text of the latest page the firmware served since line `from`.
std::string last_fill(device& d, std::size_t from) {
  std::string fill;
  const std::vector<std::string> lines = d.qemu->lines();
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(REGION_LINE, 0) == 0) fill = lines[i].substr(REGION_LINE.size());
  return fill;
}

TEST_F(Device, ChromiumOpensTheSiteFromTheDevice) {
  const browser_support::chromium browser = browser_support::find_chromium(dir.root);
  if (browser.program.empty()) GTEST_SKIP() << "no chromium on PATH (Debian package chromium)";
  for (const char* prefix : PREFIXES) {
    const std::string url = dev.url + (prefix[0] != '\0' ? std::string(prefix + 1) + "/" : "");
    const std::size_t from = dev.qemu->lines().size();
    const support::run_result dom = browser_support::run_chromium(browser, {"--dump-dom", url});
    EXPECT_EQ(dom.exit_code, 0) << dom.errors;
    EXPECT_NE(dom.output.find(SCRIPT_RAN), std::string::npos) << url << "\n" << dom.output;
    const std::string fill = last_fill(dev, from);
    EXPECT_TRUE(std::regex_match(fill, fill_text())) << fill;
    EXPECT_NE(dom.output.find(fill), std::string::npos) << url;
  }
  const std::string png = screenshot(browser, dev.url, "device.png");
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(browser_support::png_size(png), "800x600");
}

// The same site from two servers: what Chromium makes of the page from the device, and from
// `kuv_web serve --fill` with a fill file holding the very text the firmware wrote for it,
// must be the same DOM and the same picture; where they differ, one of them is wrong.
TEST_F(Device, SameSiteFromTheDeviceAndFromKuvWebServe) {
  const browser_support::chromium browser = browser_support::find_chromium(dir.root);
  if (browser.program.empty()) GTEST_SKIP() << "no chromium on PATH (Debian package chromium)";
  fs::create_directories(dir / "site/out");
  fs::create_directories(dir / "site/fill");
  fs::copy_file(KUV_WEB_NET_IMAGE, dir / "site/out/kuv_web.bin");
  serve_support::server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir / "site",
                                         {"out/kuv_web.bin", "--port", "0", "--fill", "fill"}));

  // Each page from the device carries its own uptime: the fill file is written from what the
  // firmware printed for that very page, before serve is asked for it.
  auto from_device = [&](const std::vector<std::string>& args) {
    const std::size_t from = dev.qemu->lines().size();
    std::vector<std::string> all = args;
    all.push_back(dev.url);
    support::run_result run = browser_support::run_chromium(browser, all);
    const std::string fill = last_fill(dev, from);
    EXPECT_TRUE(std::regex_match(fill, fill_text())) << fill;
    support::write_file(dir / "site/fill/index.html", fill);
    return run;
  };

  const support::run_result device_dom = from_device({"--dump-dom"});
  const support::run_result serve_dom =
      browser_support::run_chromium(browser, {"--dump-dom", s.url});
  EXPECT_EQ(device_dom.exit_code, 0) << device_dom.errors;
  EXPECT_EQ(serve_dom.exit_code, 0) << serve_dom.errors;
  EXPECT_NE(device_dom.output.find(SCRIPT_RAN), std::string::npos) << device_dom.output;
  EXPECT_EQ(device_dom.output, serve_dom.output);

  const fs::path shots = fs::path(KUV_WEB_BINARY_DIR) / "device";
  fs::create_directories(shots);
  const fs::path device_png = shots / "two_servers_device.png";
  const fs::path serve_png = shots / "two_servers_serve.png";
  fs::remove(device_png);
  fs::remove(serve_png);
  from_device({"--window-size=800,600", "--screenshot=" + device_png.string()});
  browser_support::run_chromium(
      browser, {"--window-size=800,600", "--screenshot=" + serve_png.string(), s.url});
  ASSERT_TRUE(fs::exists(device_png));
  ASSERT_TRUE(fs::exists(serve_png));
  const std::string device_picture = support::read_file(device_png);
  EXPECT_EQ(browser_support::png_size(device_picture), "800x600");
  EXPECT_TRUE(device_picture == support::read_file(serve_png))
      << "the screenshots differ: compare " << device_png << " with " << serve_png;
}

// One table of requests, asked of the device and of `kuv_web serve` on the same image: the same
// status and body from both, or a difference listed here (and in the docs) with its reason.
// The page's region is filled on the device with live values; serve fills it from a fill file
// holding the text the device wrote for that very request.
TEST_F(Device, AnswersAsKuvWebServeDoes) {
  fs::create_directories(dir / "site/out");
  fs::create_directories(dir / "site/fill");
  fs::copy_file(KUV_WEB_NET_IMAGE, dir / "site/out/kuv_web.bin");
  serve_support::server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir / "site",
                                         {"out/kuv_web.bin", "--port", "0", "--fill", "fill"}));
  ASSERT_EQ(fetch(dev, "GET", "/style.css").status, 200);
  struct {
    const char* method;
    const char* target;
    int device_status;
    int serve_status;
    bool same_body;  // false: a listed difference in the body
  } cases[] = {
      {"GET", "/a%20b.css", 200, 200, true},
      {"GET", "/caf%C3%A9.css", 200, 200, true},
      {"GET", "/caf%c3%a9.css", 200, 200, true},
      {"GET", "/style%2Ecss", 200, 200, true},
      {"GET", "/s501.css", 200, 200, true},
      {"GET", "/app400.js", 200, 200, true},
      {"GET", "/img/logo404.png", 200, 200, true},
      {"GET", "/index.html?x=1&y=2", 200, 200, true},
      {"GET", "/style.css?v=1", 200, 200, true},
      {"GET", "/", 200, 200, true},
      {"GET", "/?v=1", 200, 200, true},
      {"GET", "/docs/", 200, 200, true},
      {"GET", "/docs/?v=1", 200, 200, true},
      {"GET", "/a%zzb.css", 400, 400, true},
      // Missing names: each server has its own 404 page (serve's tells why the name is missing).
      {"GET", "/missing.html", 404, 404, false},
      {"GET", "/img/", 404, 404, false},
      {"GET", "/%2E%2E/style.css", 404, 404, false},
      {"GET", "/caf%C3.css", 404, 404, false},
      // lwIP's web server implements GET only.
      {"HEAD", "/style.css", 501, 200, true},
  };
  http_client::connection client(s.host, s.port);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const reply d = fetch(dev, c.method, c.target);
    // The text the device put in the page is what serve fills it with.
    if (!d.fill.empty()) support::write_file(dir / "site/fill/index.html", d.fill);
    const auto r = http_client::request(client, c.method, c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(d.status, c.device_status);
    EXPECT_EQ(r->status, c.serve_status);
    if (c.same_body) {
      EXPECT_EQ(d.body, r->body);
      if (c.device_status == c.serve_status) {
        EXPECT_EQ(d.type, r->header("content-type"));
      }
    }
  }
}

// Clients that open connections and send half a request hold the device's connections; a
// normal request must still be answered at once, the oldest of those being closed for it.
TEST_F(Device, ReachableWhileTwentyClientsHoldPartialRequests) {
  ASSERT_EQ(fetch(dev, "GET", "/style.css").status, 200);
  std::vector<int> held;
  for (int i = 0; i < 20; ++i) {
    const int fd = connect_to(dev);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(send_text(fd, "GET /index.html HTTP/1.1\r\nHost: dev"));
    held.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  const reply r = fetch(dev, "GET", "/style.css");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(took, std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  for (const int fd : held)
    close(fd);
}

}  // namespace
