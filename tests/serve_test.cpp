// serve, end to end over loopback with a real HTTP client: every file as packed, HEAD, 404 with
// its reason, --fill, an image rebuilt or broken while it is served, Ctrl-C.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image_reader.h"
#include "kuv_web_reader.h"
#include "serve_support.h"
#include "test_support.h"

#ifndef _WIN32
#include <csignal>
#endif

namespace {

using serve_support::server;
using support::scratch;
namespace fs = support::fs;

// The MIME type of each type code, as a web server must send it.
std::string mime_of(unsigned type) {
  static const char* const types[] = {
      "",           "text/html", "text/css", "application/javascript",
      "image/jpeg", "image/png", "image/gif"};
  return type >= 1 && type <= 6 ? types[type] : "";
}

reader::image parse_image(const fs::path& path) {
  return reader::parse(support::read_bytes(path));
}

// Name -> contents, from the image as the tests' own reader sees it.
std::map<std::string, std::string> files_of(const reader::image& image) {
  std::map<std::string, std::string> files;
  for (const reader::record& r : image.records)
    files[r.name] = r.data;
  return files;
}

std::string line_with(server& s, const std::string& text) {
  const int at = s.process->wait_for_line(text, 10);
  return at < 0 ? std::string() : s.process->lines()[static_cast<std::size_t>(at)];
}

// Every line so far that holds `text`.
std::vector<std::string> lines_with(server& s, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : s.process->lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Puts an image in place the way the builder does: written beside it, renamed over it.
void put_image(const scratch& dir, const std::string& bytes) {
  support::write_file(dir / "out/kuv_web.bin.tmp", bytes);
  fs::rename(dir / "out/kuv_web.bin.tmp", dir / "out/kuv_web.bin");
}

TEST(Serve, EveryFileOfTheExampleByteForByte) {
  scratch dir;
  ASSERT_TRUE(serve_support::pack_example(dir));
  const reader::image image = parse_image(dir / "out/kuv_web.bin");
  ASSERT_EQ(image.error, "");
  std::set<std::string> names;
  for (const reader::record& r : image.records)
    names.insert(r.name);
  ASSERT_EQ(names,
            (std::set<std::string>{"/app.js", "/img/logo.png", "/index.html", "/style.css"}));

  server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root, {"out/kuv_web.bin", "--port", "0"}));
  EXPECT_EQ(s.url, "http://127.0.0.1:" + std::to_string(s.port) + "/");
  httplib::Client client(s.host, s.port);
  for (const reader::record& r : image.records) {
    SCOPED_TRACE(r.name);
    const std::string length = std::to_string(r.data.size());
    const httplib::Result got = client.Get(r.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, r.data);
    EXPECT_EQ(got->body, support::read_file(dir / ("data" + r.name)));
    EXPECT_EQ(got->get_header_value("Content-Type"), mime_of(r.type));
    EXPECT_EQ(got->get_header_value("Content-Length"), length);
    EXPECT_EQ(got->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(got->get_header_value("Content-Encoding"), "");
    EXPECT_NE(line_with(s, "GET " + r.name + " 200 " + length), "");

    const httplib::Result head = client.Head(r.name);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");
    EXPECT_EQ(head->get_header_value("Content-Type"), mime_of(r.type));
    EXPECT_EQ(head->get_header_value("Content-Length"), length);
    EXPECT_EQ(head->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(line_with(s, "HEAD " + r.name + " 200 0"), "");
  }
  const httplib::Result root = client.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->body, files_of(image).at("/index.html"));
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/html");

  // A browser asks for compressed text; what was packed goes out all the same.
  const httplib::Result zipped = client.Get("/index.html", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(zipped);
  EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(zipped->get_header_value("Content-Length"),
            std::to_string(files_of(image).at("/index.html").size()));

  const httplib::Result post = client.Post("/index.html", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
}

TEST(Serve, MissingNamesGet404WithTheirReason) {
  scratch dir;
  // Left out by the builder: not a packed type.
  support::write_file(dir / "data/img/logo.svg", "<svg/>");
  support::write_file(dir / "secret.html", "outside data");
  ASSERT_TRUE(serve_support::pack_example(dir));
  ASSERT_FALSE(parse_image(dir / "out/kuv_web.bin").records.empty());
  // The same image where no data folder lies beside it.
  fs::create_directory(dir / "elsewhere");
  fs::copy_file(dir / "out/kuv_web.bin", dir / "elsewhere/kuv_web.bin");

  struct {
    const char* label;
    const char* image;
    const char* name;
    const char* reason;  // empty: none is given
  } cases[] = {
      {"a file of a type that is not packed", "out/kuv_web.bin", "/img/logo.svg",
       "data/img/logo.svg exists, but .svg is not a packed type"},
      {"no such file", "out/kuv_web.bin", "/nothing.html", "no such file in data"},
      {"a name that climbs out of data is not looked up", "out/kuv_web.bin", "/../secret.html",
       "not a name the builder stores"},
      {"no data folder beside the image", "elsewhere/kuv_web.bin", "/nothing.html", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server s;
    ASSERT_TRUE(serve_support::start_serve(s, dir.root, {c.image, "--port", "0"}));
    httplib::Client client(s.host, s.port);
    const httplib::Result got = client.Get(c.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 404);
    EXPECT_EQ(got->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(got->get_header_value("Cache-Control"), "no-store");
    const std::string said = std::string(c.name) + " is not in the image" +
                             (*c.reason != '\0' ? std::string(": ") + c.reason : "") + ".";
    EXPECT_NE(got->body.find("<p>" + said + "</p>"), std::string::npos) << got->body;
    const std::string logged = "GET " + std::string(c.name) + " 404 " +
                               std::to_string(got->body.size()) +
                               (*c.reason != '\0' ? std::string(" (") + c.reason + ")" : "");
    EXPECT_NE(line_with(s, logged), "") << logged;
    EXPECT_EQ(got->body.find("outside data"), std::string::npos);
  }
}

TEST(Serve, FillReplacesTheRegionWhileTheImageStaysAsItIs) {
  scratch dir;
  ASSERT_TRUE(serve_support::pack_example(dir));
  const std::vector<unsigned char> before = support::read_bytes(dir / "out/kuv_web.bin");
  const std::string page = support::read_file(dir / "data/index.html");
  const std::size_t open = page.find("/*<%");
  const std::size_t close = page.find("%>*/");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  const std::string sample = "<tr><td>Firmware</td><td>1.4.2</td></tr>\n";
  support::write_file(dir / "fill/index.html", sample);
  // A script has no region: a fill file for it changes nothing.
  support::write_file(dir / "fill/app.js", "alert(1);");

  server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root,
                                         {"out/kuv_web.bin", "--port", "0", "--fill", "fill"}));
  httplib::Client client(s.host, s.port);
  const std::string filled = page.substr(0, open) + sample + page.substr(close + 4);
  httplib::Result got = client.Get("/index.html");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, filled);
  EXPECT_EQ(got->get_header_value("Content-Length"), std::to_string(filled.size()));
  EXPECT_NE(line_with(s, "GET /index.html 200 " + std::to_string(filled.size()) +
                             " (region filled from fill/index.html)"),
            "");
  got = client.Get("/");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, filled);

  // The fill file is read for each request, so an edit shows at the next one.
  const std::string edited = "<tr><td>Uptime</td><td>3 days</td></tr>\n";
  support::write_file(dir / "fill/index.html", edited);
  got = client.Get("/index.html");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, page.substr(0, open) + edited + page.substr(close + 4));

  got = client.Get("/app.js");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, support::read_file(dir / "data/app.js"));
  EXPECT_NE(line_with(s, "GET /app.js 200 " + std::to_string(got->body.size()) +
                             " (no dynamic region to fill)"),
            "");
  EXPECT_EQ(support::read_bytes(dir / "out/kuv_web.bin"), before);
}

// Two versions of a site whose files differ in contents and in length, so that a response
// made from the headers of one image and the data of the other cannot pass for either.
void write_version(const scratch& dir, int version) {
  const std::string v = std::to_string(version);
  support::write_file(dir / "data/index.html",
                      "<!DOCTYPE html><title>v" + v + "</title>" +
                          std::string(40 * static_cast<std::size_t>(version), 'p'));
  support::write_file(dir / "data/style.css", "p { color: #" + v + v + v + "; }");
  support::write_file(dir / "data/big.js",
                      support::pseudo_random(150000 + 977 * static_cast<std::size_t>(version),
                                             static_cast<std::uint64_t>(version)));
}

TEST(Serve, RebuiltUnderLoadServesTheOldOrTheNewImageNeverAMix) {
  scratch dir;
  support::make_site(dir);
  std::map<std::string, std::string> versions[2];
  for (int v = 0; v < 2; ++v) {
    write_version(dir, v + 1);
    ASSERT_TRUE(serve_support::pack(dir.root));
    const reader::image image = parse_image(dir / "out/kuv_web.bin");
    ASSERT_EQ(image.error, "");
    versions[v] = files_of(image);
    ASSERT_EQ(versions[v].size(), 3u);
  }
  // Serving starts on version 2, the last one packed.
  server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root, {"out/kuv_web.bin", "--port", "0"}));

  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::atomic<int> seen[2] = {0, 0};
  std::mutex first_fault_mutex;
  std::string first_fault;
  std::vector<std::thread> clients;
  clients.reserve(4);
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      httplib::Client client(s.host, s.port);
      client.set_keep_alive(true);
      // Bounded: the rebuilds below end the loop long before this count.
      for (int i = 0; i < 100000 && !done; ++i) {
        for (const auto& [name, unused] : versions[0]) {
          const httplib::Result got = client.Get(name);
          const int which = !got || got->status != 200          ? -1
                            : got->body == versions[0].at(name) ? 0
                            : got->body == versions[1].at(name) ? 1
                                                                : -1;
          if (which >= 0) {
            ++seen[which];
            continue;
          }
          ++mixed;
          const std::lock_guard<std::mutex> lock(first_fault_mutex);
          if (first_fault.empty())
            first_fault = name + ": " +
                          (got ? std::to_string(got->status) + ", " +
                                     std::to_string(got->body.size()) + " bytes"
                               : "no response");
        }
      }
    });
  }
  int last = 2;
  int failed_builds = 0;
  for (int round = 0; round < 24; ++round) {
    last = round % 2 + 1;
    write_version(dir, last);
    failed_builds += serve_support::pack(dir.root) ? 0 : 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  done = true;
  for (std::thread& t : clients)
    t.join();
  ASSERT_EQ(failed_builds, 0);
  EXPECT_EQ(mixed, 0) << first_fault;
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  // The first request after the last rebuild gets the image it made.
  httplib::Client client(s.host, s.port);
  for (const auto& [name, contents] : versions[last - 1]) {
    SCOPED_TRACE(name);
    const httplib::Result got = client.Get(name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, contents);
  }
  EXPECT_FALSE(lines_with(s, "reloaded out/kuv_web.bin: 3 files, CRC:").empty());
  // Every image the builder made is valid. (On Windows the builder holds the image it renamed
  // into place open until it ends, and a request then may find it cannot open it yet: that is
  // told, and the image is read at the next request.)
  for (const std::string& line : lines_with(s, "still serving")) {
    EXPECT_NE(line.find("cannot be opened as a file"), std::string::npos) << line;
  }
}

TEST(Serve, InvalidImageKeepsTheLastGoodOneAndSaysWhyOnce) {
  scratch dir;
  ASSERT_TRUE(serve_support::pack_example(dir));
  const std::string good = support::read_file(dir / "out/kuv_web.bin");
  const std::map<std::string, std::string> files = files_of(parse_image(dir / "out/kuv_web.bin"));
  std::string flipped = good;
  flipped[flipped.size() - 9] = static_cast<char>(flipped[flipped.size() - 9] ^ 1);
  std::string bad_type = good;
  bad_type[52] = 9;  // the first header's type code
  struct {
    const char* label;
    std::string bytes;
    kwr_result fault;
  } cases[] = {
      {"a data byte changed after the checksum was taken", flipped, KWR_BAD_CHECKSUM},
      {"cut off inside its trailer", good.substr(0, good.size() - 3), KWR_BAD_TRAILER},
      {"an empty file", "", KWR_TOO_SHORT},
      {"a type code outside 1..6", bad_type, KWR_BAD_TYPE},
  };
  server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root, {"out/kuv_web.bin", "--port", "0"}));
  httplib::Client client(s.host, s.port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t from = s.process->lines().size();
    put_image(dir, c.bytes);
    for (int i = 0; i < 3; ++i) {
      const httplib::Result got = client.Get("/index.html");
      ASSERT_TRUE(got);
      EXPECT_EQ(got->status, 200);
      EXPECT_EQ(got->body, files.at("/index.html"));
    }
    ASSERT_NE(s.process->wait_for_line("GET /index.html 200", 10, from + 3), -1);
    std::size_t said = 0;
    const std::vector<std::string> lines = s.process->lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].find("still serving") == std::string::npos) continue;
      ++said;
      const std::string head =
          "out/kuv_web.bin changed: " + std::string(kwr_result_text(c.fault)) + " at offset ";
      const std::string tail = "; still serving the last good image";
      EXPECT_EQ(lines[i].substr(0, head.size()), head) << lines[i];
      EXPECT_TRUE(lines[i].size() > head.size() + tail.size() &&
                  lines[i].substr(lines[i].size() - tail.size()) == tail)
          << lines[i];
    }
    EXPECT_EQ(said, 1u) << "the reason, once per change";
  }
  // Gone altogether, then back: the new image is served from the next request on.
  fs::remove(dir / "out/kuv_web.bin");
  httplib::Result got = client.Get("/app.js");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, files.at("/app.js"));
  EXPECT_NE(line_with(s, "out/kuv_web.bin changed: cannot be opened as a file; still serving"), "");
  support::write_file(dir / "data/app.js", "// rebuilt\n");
  ASSERT_TRUE(serve_support::pack(dir.root));
  got = client.Get("/app.js");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "// rebuilt\n");
  EXPECT_NE(line_with(s, "reloaded out/kuv_web.bin: 4 files"), "");
  // Written over in place, the same file: told by its length and last write.
  support::write_file(dir / "out/kuv_web.bin", good);
  got = client.Get("/app.js");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, files.at("/app.js"));
}

TEST(Serve, RefusesToStart) {
  scratch dir;
  ASSERT_TRUE(serve_support::pack_example(dir));
  support::write_file(dir / "broken.bin", "not an image");
  struct {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
    const char* said;
  } cases[] = {
      {"no such image",
       {"serve", "missing.bin", "--port", "0"},
       1,
       "kuv_web: missing.bin: cannot be opened as a file\n"},
      {"an invalid image", {"serve", "broken.bin", "--port", "0"}, 1, "kuv_web: broken.bin: "},
      {"a folder",
       {"serve", "data", "--port", "0"},
       1,
       "kuv_web: data: cannot be opened as a file\n"},
      {"a port out of range", {"serve", "out/kuv_web.bin", "--port", "65536"}, 2, "--port"},
      {"a fill folder that is not there",
       {"serve", "out/kuv_web.bin", "--fill", "none"},
       2,
       "--fill"},
      {"no image", {"serve"}, 2, "IMAGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const support::run_result r = support::run_kuv_web(c.args, dir.root);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(r.errors.find(c.said), std::string::npos) << r.errors;
  }

  // A port that is already taken.
  server first;
  ASSERT_TRUE(serve_support::start_serve(first, dir.root, {"out/kuv_web.bin", "--port", "0"}));
  const support::run_result r = support::run_kuv_web(
      {"serve", "out/kuv_web.bin", "--port", std::to_string(first.port)}, dir.root);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.errors,
            "kuv_web: cannot listen on http://127.0.0.1:" + std::to_string(first.port) + "/\n");
}

#ifndef _WIN32
TEST(Serve, CtrlCStopsItCleanlyWithAConnectionOpen) {
  scratch dir;
  ASSERT_TRUE(serve_support::pack_example(dir));
  server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root, {"out/kuv_web.bin", "--port", "0"}));
  httplib::Client client(s.host, s.port);
  client.set_keep_alive(true);
  ASSERT_TRUE(client.Get("/style.css"));
  // The connection stays open and idle while the server is told to stop.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.process->interrupt(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(s.process->lines().back(), "stopped");
}
#endif

}  // namespace
