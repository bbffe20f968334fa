// The site as the emulated device serves it: `kuv_web device` runs the serving firmware under
// QEMU with the image put into the board's memory by QEMU's loader, and a real HTTP client and
// headless Chromium fetch the site from it through QEMU's forwarded loopback port, against the
// image it was given (read by the tests' own reference model). Also what the command refuses,
// what the firmware answers for an image it refuses, and that QEMU never outlives the command.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "browser_support.h"
#include "fit_parts.h"
#include "http_client.h"
#include "loaded_image.h"
#include "reference_model.h"
#include "serve_support.h"
#include "test_support.h"

namespace {

namespace fs = support::fs;

// kuv_web passes the firmware's lines on with this prefix; among them the text the firmware
// put into a page's region, before the page goes out.
constexpr std::string_view REGION_LINE = "device: region /index.html: ";
// The firmware's boot takes a second or two; a loaded machine may take many times that.
constexpr double BOOT_SECONDS = 60;

// The two ways the firmware reads the one image: in place at the root, through the read
// callback under /spi.
const char* const PREFIXES[] = {"", "/spi"};

struct device {
  serve_support::server s;  // kuv_web device
  bool answered = false;    // a request has had an answer
  ~device() {
    if (s.process) s.process->interrupt();
  }
};

// Starts `kuv_web device IMAGE --port 0` in dir and waits for the line that names its URL.
bool start_device(device& d, const fs::path& dir, const std::string& image,
                  const std::vector<std::string>& env = {}) {
  return serve_support::start_companion(d.s, dir, "device", {image, "--port", "0"}, BOOT_SECONDS,
                                        env);
}

struct reply {
  int status = 0;  // 0 when no answer came
  std::string body;
  std::string type;
  std::string length;
  std::string fill;  // the region text the firmware said it wrote for this request
};

// One request on a connection of its own to a port on 127.0.0.1. Until a device has answered
// once, QEMU's user network may still be learning the guest's address, so such a request
// without an answer is tried again a few times; after that, no answer is an answer (status 0).
std::optional<http_client::response> request_on(int port, const std::string& method,
                                                const std::string& path, bool answered) {
  std::optional<http_client::response> result;
  for (int attempt = 0; attempt < (answered ? 1 : 5) && !result; ++attempt) {
    http_client::connection client("127.0.0.1", port);
    result = http_client::request(client, method, path, {}, "", 20);
  }
  return result;
}

// `region`: the file has a dynamic region, whose text the firmware prints before it is sent.
reply fetch(device& d, const std::string& method, const std::string& path, bool region = false) {
  reply r;
  const std::size_t from = d.s.process->lines().size();
  const std::optional<http_client::response> result =
      request_on(d.s.port, method, path, d.answered);
  if (!result) return r;
  d.answered = true;
  r.status = result->status;
  r.body = result->body;
  r.type = result->header("content-type");
  r.length = result->header("content-length");
  // The line may come after the page when the output is read late; a file without a region
  // must have none, which the lines so far tell. Other clients' pages (ones that went away
  // before their answer) may have had their lines printed meanwhile: this page's line is the
  // one whose text the page holds.
  if (r.status != 200) return r;
  for (std::size_t next = from;;) {
    const int at =
        d.s.process->wait_for_line(std::string(REGION_LINE), region ? BOOT_SECONDS : 0, next);
    if (at < 0) break;
    const std::string text =
        d.s.process->lines()[static_cast<std::size_t>(at)].substr(REGION_LINE.size());
    if (!region || r.body.find(text) != std::string::npos) {
      r.fill = text;
      break;
    }
    next = static_cast<std::size_t>(at) + 1;
  }
  return r;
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

// A stored name as a browser puts it in a request, as fit writes links: every byte but letters,
// digits, "-._~" and "/" as %XX.
std::string target_of(const std::string& name) {
  return percent_encode_path(name);
}

// Every file of `image` from both prefixes: the right status, type, length and bytes.
void expect_every_file(device& d, const model::image& image) {
  for (const char* prefix : PREFIXES) {
    for (const model::record& rec : image.records) {
      const std::string path = prefix + target_of(rec.name);
      const reply r = fetch(d, "GET", path, rec.dyn_length != 0);
      // 200 whatever the name holds ("404" in a name is no status), but for the web server's
      // own error pages, which it answers with their status, whoever asks.
      const bool error_page = path == "/404.html" || path == "/400.html" || path == "/501.html";
      ASSERT_EQ(r.status, error_page ? std::stoi(path.substr(1, 3)) : 200) << path;
      EXPECT_EQ(r.type, model::mime_type(rec.type)) << path;
      EXPECT_EQ(r.body, expected_body(rec, r.fill)) << path;
      EXPECT_EQ(r.length, std::to_string(r.body.size())) << path;
    }
  }
}

class Device : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(serve_support::pack_example(dir));
    image = model::parse(support::read_bytes(dir / "out/kuv_web.bin"));
    ASSERT_EQ(image.error, "");
    ASSERT_FALSE(image.records.empty());
    ASSERT_TRUE(start_device(dev, dir.root, "out/kuv_web.bin")) << dump();
  }

  std::string dump() {
    std::string out;
    if (dev.s.process)
      for (const std::string& line : dev.s.process->lines())
        out += line + "\n";
    return out;
  }

  support::scratch dir;
  device dev;
  model::image image;
};

// The bytes read through the read callback so far, from the firmware's latest report at or
// after line `from` (it reports at the ready line, and then once a second when they have
// grown); -1 when no report comes within `seconds`.
long spi_bytes_read(device& d, std::size_t from, double seconds) {
  const std::regex report("device: spi flash: [0-9]+ transfers, ([0-9]+) bytes read");
  if (d.s.process->wait_for_line("device: spi flash: ", seconds, from) < 0) return -1;
  long bytes = -1;
  const std::vector<std::string> lines = d.s.process->lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], m, report)) bytes = std::stol(m[1]);
  }
  return bytes;
}

TEST_F(Device, ItsReadyLineCountsTheFilesAndNamesBothUrls) {
  const std::vector<std::string> lines = dev.s.process->lines();
  const std::string ready = "device: ready: serving " + std::to_string(image.records.size()) +
                            " files at http://10.0.2.15/ (and at /spi/ through the read callback)";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.rfind(ready, 0) == 0;
  })) << dump();
  EXPECT_EQ(dev.s.host, "127.0.0.1");
  // kuv_web prints that line after the URL line the fixture waited for: wait for it too (the
  // bound only has to outlast a busy machine).
  EXPECT_GE(
      dev.s.process->wait_for_line(dev.s.url + "spi/ read through the firmware's callback", 60), 0);
}

TEST_F(Device, EveryFileOfBothWaysOfReadingArrivesByteForByte) {
  // What the open and the checksum read through the callback at start-up.
  const long at_start = spi_bytes_read(dev, 0, 5);
  ASSERT_GT(at_start, 0);
  long through_callback = 0;
  long last_uptime = -1;
  int pages = 0;
  for (const char* prefix : PREFIXES) {
    for (const model::record& rec : image.records) {
      const std::string path = prefix + rec.name;
      const reply r = fetch(dev, "GET", path, rec.dyn_length != 0);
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
  // (all but the region) was read through it after start-up.
  const std::size_t now = dev.s.process->lines().size();
  EXPECT_GE(spi_bytes_read(dev, now, 5) - at_start, through_callback);
}

TEST_F(Device, SlashGivesIndexHtmlAndAMissingNameIs404) {
  const model::record* index = nullptr;
  for (const model::record& rec : image.records)
    if (rec.name == "/index.html") index = &rec;
  ASSERT_NE(index, nullptr);
  for (const char* path : {"/", "/spi/"}) {
    const reply r = fetch(dev, "GET", path, index->dyn_length != 0);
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
  for (int i = 0; i < 20; ++i) {
    const model::record& rec = image.records[static_cast<std::size_t>(i) % image.records.size()];
    const std::string path = PREFIXES[i % 2] + rec.name;
    const reply r = fetch(dev, "GET", path, rec.dyn_length != 0);
    ASSERT_EQ(r.status, 200) << "request " << i << ": " << path;
    EXPECT_EQ(r.body, expected_body(rec, r.fill)) << "request " << i << ": " << path;
  }
  // The firmware tells its deepest stack once a second when it has grown: whatever it told,
  // before the requests or in the report after them, serving must have left a margin in the
  // linker script's 4 KiB.
  const std::size_t after = dev.s.process->lines().size();
  dev.s.process->wait_for_line("device: stack: ", 3, after);
  unsigned long deepest = 0;
  for (const std::string& line : dev.s.process->lines())
    if (line.rfind("device: stack: ", 0) == 0)
      deepest = std::max(deepest, std::stoul(line.substr(15)));
  EXPECT_GT(deepest, 0u);
  EXPECT_LT(deepest, 4096u - 512u);
}

// A connection to a loopback port that this test drives byte by byte; -1 when it cannot be made.
int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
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
    const int fd = connect_to(dev.s.port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(send_text(fd, "GET /spi/index.html HTTP/1.0\r\nHost: dev"));
    stalled.push_back(fd);
  }
  for (int i = 0; i < 12; ++i) {
    const int fd = connect_to(dev.s.port);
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
  expect_every_file(dev, image);
  for (const int fd : stalled)
    close(fd);
}

// The one child of a process (QEMU, of kuv_web device), or -1.
pid_t only_child(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t child = -1;
  children >> child;
  return children ? child : -1;
}

// Waits until process `pid` has ended, told by the kernel through a process descriptor; false
// when it still runs after `seconds`.
bool ended_within(pid_t pid, int seconds) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // No such process: it has ended already.
  if (fd < 0) return errno == ESRCH;
  pollfd watched{fd, POLLIN, 0};
  const int ready = poll(&watched, 1, seconds * 1000);
  close(fd);
  return ready == 1;
}

TEST_F(Device, CtrlCStopsQemuWithIt) {
  const pid_t qemu = only_child(dev.s.process->pid);
  ASSERT_GT(qemu, 0);
  EXPECT_EQ(dev.s.process->interrupt(), 0);
  EXPECT_GE(dev.s.process->wait_for_line("stopped", 0), 0);
  EXPECT_TRUE(ended_within(qemu, 0));
}

TEST_F(Device, KilledItTakesQemuWithIt) {
  const pid_t qemu = only_child(dev.s.process->pid);
  ASSERT_GT(qemu, 0);
  kill(dev.s.process->pid, SIGKILL);
  EXPECT_TRUE(ended_within(qemu, 30));
}

TEST_F(Device, QemuEndingByItselfIsToldWithItsLastLines) {
  const pid_t qemu = only_child(dev.s.process->pid);
  ASSERT_GT(qemu, 0);
  kill(qemu, SIGKILL);
  EXPECT_GE(dev.s.process->wait_for_line(
                "kuv_web: QEMU stopped by itself (ended by signal 9); its last lines:", 30),
            0)
      << dump();
  EXPECT_GE(dev.s.process->wait_for_line("  ready: serving ", 30), 0) << dump();
  // It ends by itself: the wait for a line that never comes ends with its output.
  EXPECT_LT(dev.s.process->wait_for_line("never printed", 30), 0);
  EXPECT_EQ(dev.s.process->interrupt(), 1);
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
      browser,
      {"--hide-scrollbars", "--window-size=1000,800", "--screenshot=" + picture.string(), url});
  EXPECT_EQ(shot.exit_code, 0) << shot.errors;
  return fs::exists(picture) ? support::read_file(picture) : "";
}

// The region text of the latest page the firmware served since line `from`.
std::string last_fill(device& d, std::size_t from) {
  std::string fill;
  const std::vector<std::string> lines = d.s.process->lines();
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(REGION_LINE, 0) == 0) fill = lines[i].substr(REGION_LINE.size());
  return fill;
}

TEST_F(Device, ChromiumOpensTheSiteFromTheDevice) {
  const browser_support::chromium browser = browser_support::find_chromium(dir.root);
  if (browser.program.empty()) GTEST_SKIP() << "no chromium on PATH (Debian package chromium)";
  for (const char* prefix : PREFIXES) {
    const std::string url = dev.s.url + (prefix[0] != '\0' ? std::string(prefix + 1) + "/" : "");
    const std::size_t from = dev.s.process->lines().size();
    const support::run_result dom = browser_support::run_chromium(browser, {"--dump-dom", url});
    EXPECT_EQ(dom.exit_code, 0) << dom.errors;
    EXPECT_NE(dom.output.find(SCRIPT_RAN), std::string::npos) << url << "\n" << dom.output;
    const std::string fill = last_fill(dev, from);
    EXPECT_TRUE(std::regex_match(fill, fill_text())) << fill;
    EXPECT_NE(dom.output.find(fill), std::string::npos) << url;
  }
}

// The same site from two servers: what Chromium makes of the page from the device, and from
// `kuv_web serve --fill` with a fill file holding the very text the firmware wrote for it,
// must be the same DOM and the same picture; where they differ, one of them is wrong.
TEST_F(Device, SameSiteFromTheDeviceAndFromKuvWebServe) {
  const browser_support::chromium browser = browser_support::find_chromium(dir.root);
  if (browser.program.empty()) GTEST_SKIP() << "no chromium on PATH (Debian package chromium)";
  fs::create_directories(dir / "fill");
  serve_support::server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root,
                                         {"out/kuv_web.bin", "--port", "0", "--fill", "fill"}));

  // Each page from the device carries its own uptime: the fill file is written from what the
  // firmware printed for that very page, before serve is asked for it.
  auto from_device = [&](const std::vector<std::string>& args) {
    const std::size_t from = dev.s.process->lines().size();
    std::vector<std::string> all = args;
    all.push_back(dev.s.url);
    support::run_result run = browser_support::run_chromium(browser, all);
    const std::string fill = last_fill(dev, from);
    EXPECT_TRUE(std::regex_match(fill, fill_text())) << fill;
    support::write_file(dir / "fill/index.html", fill);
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

// Clients that open connections and send half a request hold the device's connections; a
// normal request must still be answered at once, the oldest of those being closed for it. The
// wait is for the answer; the bound is on the time it took.
TEST_F(Device, ReachableWhileTwentyClientsHoldPartialRequests) {
  ASSERT_EQ(fetch(dev, "GET", "/style.css").status, 200);
  std::vector<int> held;
  for (int i = 0; i < 20; ++i) {
    const int fd = connect_to(dev.s.port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(send_text(fd, "GET /index.html HTTP/1.1\r\nHost: dev"));
    held.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  const reply r = fetch(dev, "GET", "/style.css");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 200);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  EXPECT_LT(took, std::chrono::seconds(2)) << ms << " ms";
  RecordProperty("answered_in_ms", std::to_string(ms));
  for (const int fd : held)
    close(fd);
}

// The example with files of awkward names (tests/device_site: a space, non-ASCII bytes, numbers
// lwIP's web server reads as statuses, a folder with its own page), from the device and from
// `kuv_web serve` on the same image.
class DeviceParity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(serve_support::pack_example(dir));
    fs::copy(fs::path(KUV_WEB_SOURCE_DIR) / "tests/device_site", dir / "data",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ASSERT_TRUE(serve_support::pack(dir.root));
    image = model::parse(support::read_bytes(dir / "out/kuv_web.bin"));
    ASSERT_EQ(image.error, "");
    ASSERT_TRUE(start_device(dev, dir.root, "out/kuv_web.bin"));
    fs::create_directories(dir / "fill");
    ASSERT_TRUE(serve_support::start_serve(served, dir.root,
                                           {"out/kuv_web.bin", "--port", "0", "--fill", "fill"}));
  }

  support::scratch dir;
  device dev;
  serve_support::server served;
  model::image image;
};

// Every file of the image by its name as a browser sends it, from both ways of reading.
TEST_F(DeviceParity, EveryFileOfAwkwardNamesArrives) {
  ASSERT_GE(image.records.size(), 10u);
  expect_every_file(dev, image);
}

// One table of requests, asked of both: the same status and body, or a difference listed here
// (and in docs/device.md) with its reason. The page's region is filled on the device with live
// values; serve fills it from a fill file holding the text the device wrote for that request.
TEST_F(DeviceParity, AnswersAsKuvWebServeDoes) {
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
      // Missing names: each has its own 404 page (serve's tells why the name is missing).
      {"GET", "/missing.html", 404, 404, false},
      {"GET", "/img/", 404, 404, false},
      {"GET", "/%2E%2E/style.css", 404, 404, false},
      {"GET", "/caf%C3.css", 404, 404, false},
      // lwIP's web server implements GET only.
      {"HEAD", "/style.css", 501, 200, true},
  };
  http_client::connection client(served.host, served.port);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const std::string target = c.target;
    const bool page = target == "/" || target.rfind("/?", 0) == 0 || target.rfind("/index", 0) == 0;
    const reply d = fetch(dev, c.method, target, page && c.device_status == 200);
    // The text the device put in the page is what serve fills it with.
    if (!d.fill.empty()) support::write_file(dir / "fill/index.html", d.fill);
    const auto r = http_client::request(client, c.method, target);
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

// A real site, fitted: Jinja's documentation as Sphinx made it (Debian package
// python-jinja2-doc), a few hundred files. Fitted and packed once for the tests that use it.
class DeviceRealSite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site = std::make_unique<support::scratch>();
    if (!fs::is_directory(SOURCE)) return;
    fs::copy(SOURCE, *site / "site", fs::copy_options::recursive);
    const support::run_result fit =
        support::run_kuv_web({"fit", "site", "dest", "--report", "report.txt"}, site->root);
    if (fit.exit_code != 0 || support::run_tool(*site / "dest").exit_code != 0) return;
    image = model::parse(support::read_bytes(*site / "dest/out/kuv_web.bin"));
  }
  static void TearDownTestSuite() { site.reset(); }

  void SetUp() override {
    if (!fs::is_directory(SOURCE)) GTEST_SKIP() << SOURCE << " is not installed";
    ASSERT_EQ(image.error, "");
    // Dozens of files and more than a mebibyte, past what the device could take when the image
    // was linked into its flash.
    ASSERT_GT(image.records.size(), 30u);
    ASSERT_GT(fs::file_size(site->root / "dest/out/kuv_web.bin"), 1u << 20);
    ASSERT_TRUE(start_device(dev, site->root, "dest/out/kuv_web.bin"));
  }

  static constexpr const char* SOURCE = "/usr/share/doc/python-jinja2-doc/html";
  static std::unique_ptr<support::scratch> site;
  static model::image image;
  device dev;
};
std::unique_ptr<support::scratch> DeviceRealSite::site;
model::image DeviceRealSite::image;

TEST_F(DeviceRealSite, EveryFileArrivesByteForByteBothWays) {
  expect_every_file(dev, image);
}

// Three pages, one test each: in Chromium from the device and from `kuv_web serve`, the same DOM
// and the same picture.
class DeviceRealSitePage : public DeviceRealSite,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(DeviceRealSitePage, LooksTheSameAsFromKuvWebServe) {
  const std::string page = GetParam();
  const browser_support::chromium browser = browser_support::find_chromium(site->root);
  if (browser.program.empty()) GTEST_SKIP() << "no chromium on PATH (Debian package chromium)";
  ASSERT_TRUE(std::any_of(image.records.begin(), image.records.end(),
                          [&](const model::record& r) { return r.name == "/" + page; }));
  serve_support::server s;
  ASSERT_TRUE(serve_support::start_serve(s, site->root, {"dest/out/kuv_web.bin", "--port", "0"}));
  const support::run_result device_dom =
      browser_support::run_chromium(browser, {"--dump-dom", dev.s.url + page});
  const support::run_result serve_dom =
      browser_support::run_chromium(browser, {"--dump-dom", s.url + page});
  EXPECT_EQ(device_dom.exit_code, 0) << device_dom.errors;
  EXPECT_GT(device_dom.output.size(), 1000u);
  EXPECT_TRUE(device_dom.output == serve_dom.output) << "the DOMs of " << page << " differ";
  const std::string from_device =
      screenshot(browser, dev.s.url + page, "jinja-device-" + page + ".png");
  const std::string from_serve = screenshot(browser, s.url + page, "jinja-serve-" + page + ".png");
  EXPECT_EQ(browser_support::png_size(from_device), "1000x800");
  EXPECT_TRUE(from_device == from_serve) << "the pictures of " << page << " differ";
}

INSTANTIATE_TEST_SUITE_P(Pages, DeviceRealSitePage,
                         ::testing::Values("index.html", "templates.html", "api.html"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           return name.substr(0, name.find('.'));
                         });

// The largest image the device takes: exactly the 16 MiB of PSRAM (one header of 56 bytes, the
// file, the trailer of 8), its one file whole from both ways of reading. One byte more is in the
// refusals below.
TEST(DeviceCommand, TakesAnImageOfExactlyItsLimit) {
  support::scratch dir;
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "out");
  const std::string contents = support::pseudo_random(16u * 1024 * 1024 - 56 - 8, 5);
  support::write_file(dir / "data/big.png", contents);
  ASSERT_TRUE(serve_support::pack(dir.root));
  ASSERT_EQ(fs::file_size(dir / "out/kuv_web.bin"), 16u * 1024 * 1024);
  device d;
  ASSERT_TRUE(start_device(d, dir.root, "out/kuv_web.bin"));
  for (const char* path : {"/big.png", "/spi/big.png"}) {
    const reply r = fetch(d, "GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_TRUE(r.body == contents) << path << ": " << r.body.size() << " bytes";
  }
}

// The image's copy is made under the temporary folder, and QEMU takes its path in a list of
// options separated by commas: a comma in that path is a comma of the path.
TEST(DeviceCommand, ATemporaryFolderWithACommaInItsPath) {
  support::scratch dir;
  ASSERT_TRUE(serve_support::pack_example(dir));
  fs::create_directories(dir / "tmp,loader=x");
  device d;
  ASSERT_TRUE(
      start_device(d, dir.root, "out/kuv_web.bin", {"TMPDIR=" + (dir / "tmp,loader=x").string()}));
  EXPECT_EQ(fetch(d, "GET", "/spi/style.css").body, support::read_file(dir / "data/style.css"));
  // The copy is gone once the device has taken it.
  EXPECT_TRUE(fs::is_empty(dir / "tmp,loader=x"));
}

// Two at once, each with its own image and its own port: each serves its own.
TEST(DeviceCommand, TwoRunsAtOnceServeTheirOwnImages) {
  support::scratch one;
  support::scratch two;
  ASSERT_TRUE(serve_support::pack_example(one));
  ASSERT_TRUE(serve_support::pack_example(two));
  support::write_file(two / "data/style.css", "body { color: red; }\n");
  ASSERT_TRUE(serve_support::pack(two.root));
  device first;
  device second;
  ASSERT_TRUE(start_device(first, one.root, "out/kuv_web.bin"));
  ASSERT_TRUE(start_device(second, two.root, "out/kuv_web.bin"));
  EXPECT_NE(first.s.port, second.s.port);
  EXPECT_EQ(fetch(first, "GET", "/spi/style.css").body, support::read_file(one / "data/style.css"));
  EXPECT_EQ(fetch(second, "GET", "/spi/style.css").body, "body { color: red; }\n");
  EXPECT_EQ(fetch(first, "GET", "/style.css").body, support::read_file(one / "data/style.css"));
}

// A loopback port that was free a moment ago, for QEMU to forward; -1 when none was had.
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

// Packs the example into dir/out/kuv_web.bin (its bytes into *good) and writes dir/damaged.bin,
// the same with one byte of the first file's data changed; false when packing fails.
bool pack_and_damage(const support::scratch& dir, std::vector<unsigned char>* good) {
  if (!serve_support::pack_example(dir)) return false;
  *good = support::read_bytes(dir / "out/kuv_web.bin");
  const model::image parsed = model::parse(*good);
  if (!parsed.error.empty() || parsed.records.empty()) return false;
  std::vector<unsigned char> damaged = *good;
  damaged[parsed.records[0].addr + 3] ^= 0x20;
  support::write_file(dir / "damaged.bin", std::string(damaged.begin(), damaged.end()));
  return true;
}

// What `kuv_web device` refuses before QEMU starts: each a message and exit status, and no line
// of the device's.
TEST(DeviceCommand, RefusalsAreMessagesBeforeAnythingStarts) {
  support::scratch dir;
  std::vector<unsigned char> good;
  ASSERT_TRUE(pack_and_damage(dir, &good));
  const std::size_t damaged_size = good.size();
  // One byte past the board's 16 MiB of PSRAM.
  { std::ofstream out(dir / "large.bin", std::ios::binary); }
  fs::resize_file(dir / "large.bin", 16u * 1024 * 1024 + 1);
  fs::create_directories(dir / "empty_path");
  // A port that this test listens on.
  const int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(held, 1), 0);
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const std::string checksum_at = std::to_string(damaged_size - 8 + 2);
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string message;
  } cases[] = {
      {"over the limit",
       {"large.bin"},
       {},
       1,
       "kuv_web: large.bin: 16777217 bytes, over the device's limit of 16777216 bytes (the "
       "board's 16 MiB of PSRAM)\n"},
      {"one byte of the data changed",
       {"damaged.bin"},
       {},
       1,
       "kuv_web: damaged.bin: trailer checksum does not match the image at offset " + checksum_at +
           "\n"},
      {"no such file", {"missing.bin"}, {}, 1, "kuv_web: missing.bin: no such file\n"},
      {"a folder", {"out"}, {}, 1, "kuv_web: out: is a folder, not an image\n"},
      {"no QEMU",
       {"out/kuv_web.bin"},
       {"PATH=" + (dir / "empty_path").string()},
       1,
       "kuv_web: qemu-system-arm not found: install the Debian package qemu-system-arm\n"},
      {"a port in use",
       {"out/kuv_web.bin", "--port", port},
       {},
       1,
       "kuv_web: cannot listen on http://127.0.0.1:" + port +
           "/: Address already in use; try --port 0\n"},
      {"an IPv6 address",
       {"out/kuv_web.bin", "--bind", "::1"},
       {},
       2,
       "kuv_web: --bind ::1: QEMU forwards the device's port from an IPv4 address only, such as "
       "127.0.0.1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    support::run_options options;
    options.env = c.env;
    std::vector<std::string> args = {"device"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const support::run_result r = support::run_kuv_web(args, dir.root, options);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.errors, c.message);
    EXPECT_EQ(r.output, "") << "the device started";
  }
  close(held);
}

// The firmware's own check, for images loaded past kuv_web's: QEMU started here as kuv_web
// starts it, with what the loader puts into memory chosen by each case. The firmware says why it
// refuses, answers every request 503 with that line, and never faults.
TEST(DeviceFirmware, ARefusedImageIsAnswered503WithTheReason) {
  support::scratch dir;
  std::vector<unsigned char> good;
  ASSERT_TRUE(pack_and_damage(dir, &good));
  const std::size_t damaged_size = good.size();
  auto descriptor = [](std::uint64_t length) {
    char text[40];
    std::snprintf(text, sizeof text, "data=0x%08llx%08x", static_cast<unsigned long long>(length),
                  static_cast<unsigned>(LOADED_DESCRIPTOR_MAGIC));
    return std::string("loader,addr=0x01000000,") + text + ",data-len=8";
  };
  const struct {
    const char* label;
    const char* image;
    std::string descriptor;  // empty: none is loaded
    std::string reason;
  } cases[] = {
      {"one byte of the data changed", "damaged.bin", descriptor(damaged_size),
       "image refused: trailer checksum does not match the image at offset " +
           std::to_string(damaged_size - 8 + 2)},
      {"no descriptor", "out/kuv_web.bin", "",
       "image refused: no image descriptor in block RAM (QEMU's loader puts it there)"},
      {"a length past the PSRAM", "out/kuv_web.bin", descriptor(16u * 1024 * 1024 + 1),
       "image refused: the descriptor's length 16777217 is over the 16777216 bytes of PSRAM"},
      {"a length short of the image", "out/kuv_web.bin", descriptor(good.size() - 1),
       "image refused: trailer missing: the last 8 bytes are not AA 88 <checksum> AA 88 at "
       "offset " +
           std::to_string(good.size() - 1 - 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int port = -1;
    std::unique_ptr<support::background> qemu;
    // A port that was free a moment ago: another program may take it first, then another.
    for (int attempt = 0; attempt < 3 && port < 0; ++attempt) {
      const int candidate = free_port();
      ASSERT_GT(candidate, 0);
      support::run_options options;
      options.merge_stderr = true;
      options.args = {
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
          "-device",
          "loader,file=" + (dir / c.image).string() + ",addr=0x21000000,force-raw=on",
          "-nic",
          "user,restrict=on,hostfwd=tcp:127.0.0.1:" + std::to_string(candidate) + "-:80"};
      if (!c.descriptor.empty()) {
        options.args.push_back("-device");
        options.args.push_back(c.descriptor);
      }
      qemu = std::make_unique<support::background>(KUV_WEB_QEMU_ARM, dir.root, options);
      if (qemu->wait_for_line("image refused: ", BOOT_SECONDS) >= 0) port = candidate;
    }
    ASSERT_GT(port, 0);
    EXPECT_GE(qemu->wait_for_line(c.reason, 0), 0) << qemu->lines().back();
    bool answered = false;
    for (const char* path : {"/", "/index.html", "/spi/app.js", "/missing.html"}) {
      const std::optional<http_client::response> r = request_on(port, "GET", path, answered);
      ASSERT_TRUE(r) << path;
      answered = true;
      EXPECT_EQ(r->status, 503) << path;
      EXPECT_EQ(r->header("content-type"), "text/plain") << path;
      EXPECT_EQ(r->body, c.reason + "\n") << path;
    }
    qemu->interrupt();
  }
}

}  // namespace
