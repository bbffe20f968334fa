// serve, end to end over loopback with a real HTTP client: every file as packed, HEAD, 404 with
// its reason, --fill, an image rebuilt or broken while it is served, Ctrl-C.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "kuv_web_reader.h"
#include "reference_model.h"
#include "serve_support.h"
#include "server.h"
#include "test_support.h"

#ifndef _WIN32
#include <csignal>
#endif

namespace {

using serve_support::server;
using support::scratch;
namespace fs = support::fs;

// The tests pack a site in a scratch folder, start serve on it as a separate process and judge it
// from outside, by its HTTP responses and by the lines it prints. What a response should hold
// comes from the reference model or from the files written, not from serve itself. The order
// matters: the image must be packed before start_serve, since serve refuses to start without one,
// and host and port are known only after start_serve has read them from the start line. A log line
// can arrive later than the response it tells of, so the tests wait for it. To change the site
// under a running serve, a test packs again or puts other bytes in the image's place, and the next
// request shows the effect.
model::image parse_image(const fs::path& path) {
  return model::parse(support::read_bytes(path));
}

// Name -> contents, from the image as the tests' reference model sees it.
std::map<std::string, std::string> files_of(const model::image& image) {
  // A name held by two records would keep the data of the later one.
  std::map<std::string, std::string> files;
  for (const model::record& r : image.records)
    files[r.name] = r.data;
  return files;
}

// Waits up to 10 s for the line and gives an empty string when it does not come, which is why
// callers compare with "". It passes no starting index; where the same text may already have been
// logged, the tests call wait_for_line themselves with one.
std::string line_with(server& s, const std::string& text) {
  const int at = s.process->wait_for_line(text, 10);
  return at < 0 ? std::string() : s.process->lines()[static_cast<std::size_t>(at)];
}

// Every line so far that holds `text`.
std::vector<std::string> lines_with(server& s, const std::string& text) {
  // Nothing is waited for here: a line still on its way from the process is missed. Callers first
  // get the responses, or the log line, that must come after the lines they look for.
  std::vector<std::string> found;
  for (const std::string& line : s.process->lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Puts an image in place the way the builder does: written beside it, renamed over it.
void put_image(const scratch& dir, const std::string& bytes) {
  // The bytes are complete before the name changes, so a request that comes in between finds
  // either the old image or the new one. Written straight over the image, a half-written file
  // could be reported with another fault than the one the test expects.
  support::write_file(dir / "out/kuv_web.bin.tmp", bytes);
  fs::rename(dir / "out/kuv_web.bin.tmp", dir / "out/kuv_web.bin");
}

// Each record is asked for twice on one kept connection, by GET and by HEAD, and checked against
// both the image and the source file, so that neither a packing error nor a serving error can hide
// the other.
TEST(Serve, EveryFileOfTheExampleByteForByte) {
  scratch dir;
  ASSERT_TRUE(serve_support::pack_example(dir));
  const model::image image = parse_image(dir / "out/kuv_web.bin");
  ASSERT_EQ(image.error, "");
  std::set<std::string> names;
  for (const model::record& r : image.records)
    names.insert(r.name);
  // The exact set is compared so that the loop below cannot pass by running over too few records.
  ASSERT_EQ(names,
            (std::set<std::string>{"/app.js", "/img/logo.png", "/index.html", "/style.css"}));

  server s;
  // Port 0 lets the system choose a free port, so tests can run side by side. The chosen number is
  // read back from the start line into s.port.
  ASSERT_TRUE(serve_support::start_serve(s, dir.root, {"out/kuv_web.bin", "--port", "0"}));
  EXPECT_EQ(s.url, "http://127.0.0.1:" + std::to_string(s.port) + "/");
  http_client::connection client(s.host, s.port);
  for (const model::record& r : image.records) {
    SCOPED_TRACE(r.name);
    const std::string length = std::to_string(r.data.size());
    const std::optional<http_client::response> got = http_client::get(client, r.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, r.data);
    // A record's name begins with a slash, so "data" + "/app.js" gives the path of its source
    // file.
    EXPECT_EQ(got->body, support::read_file(dir / ("data" + r.name)));
    EXPECT_EQ(got->header("Content-Type"), model::mime_type(r.type));
    EXPECT_EQ(got->header("Content-Length"), length);
    EXPECT_EQ(got->header("Cache-Control"), "no-store");
    EXPECT_EQ(got->header("Content-Encoding"), "");
    EXPECT_EQ(got->header("Accept-Ranges"), "bytes");
    EXPECT_EQ(got->header("X-Content-Type-Options"), "nosniff");
    // The log line ends with the count of body bytes sent. That is the file's length for a GET but
    // 0 for the HEAD below, though the Content-Length header of both names the full length.
    EXPECT_NE(line_with(s, "GET " + r.name + " 200 " + length), "");

    const std::optional<http_client::response> head = http_client::request(client, "HEAD", r.name);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");
    EXPECT_EQ(head->header("Content-Type"), model::mime_type(r.type));
    EXPECT_EQ(head->header("Content-Length"), length);
    EXPECT_EQ(head->header("Cache-Control"), "no-store");
    EXPECT_EQ(head->header("Accept-Ranges"), "bytes");
    EXPECT_EQ(head->header("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(line_with(s, "HEAD " + r.name + " 200 0"), "");
  }
  // The bare root is answered with the contents and type of /index.html; the image holds no record
  // named "/".
  const std::optional<http_client::response> root = http_client::get(client, "/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->body, files_of(image).at("/index.html"));
  EXPECT_EQ(root->header("Content-Type"), "text/html");

  // A browser asks for compressed text; what was packed goes out all the same.
  const std::optional<http_client::response> zipped =
      http_client::get(client, "/index.html", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(zipped);
  EXPECT_EQ(zipped->header("Content-Encoding"), "");
  EXPECT_EQ(zipped->header("Content-Length"),
            std::to_string(files_of(image).at("/index.html").size()));

  const std::optional<http_client::response> post =
      http_client::request(client, "POST", "/index.html", {{"Content-Type", "text/plain"}}, "x");
  ASSERT_TRUE(post);
  // A file that exists still refuses a method other than those listed in Allow: the answer is 405,
  // not 404.
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->header("Allow"), "GET, HEAD");
}

TEST(Serve, MissingNamesGet404WithTheirReason) {
  scratch dir;
  // Left out by the builder: not a packed type.
  support::write_file(dir / "data/img/logo.svg", "<svg/>");
  // This file really lies at data/../secret.html, so a lookup that followed the name would find
  // it. Files written before pack_example must not share a name with one of the example's, because
  // its recursive copy is told neither to skip nor to overwrite existing files.
  support::write_file(dir / "secret.html", "outside data");
  ASSERT_TRUE(serve_support::pack_example(dir));
  // With an empty image every name would be missing and the 404s below would prove nothing.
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
  // Each case starts its own server, as the image is given on the command line and the last case
  // uses another one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server s;
    ASSERT_TRUE(serve_support::start_serve(s, dir.root, {c.image, "--port", "0"}));
    http_client::connection client(s.host, s.port);
    const std::optional<http_client::response> got = http_client::get(client, c.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 404);
    EXPECT_EQ(got->header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(got->header("Cache-Control"), "no-store");
    // For "/nothing.html" this makes "/nothing.html is not in the image: no such file in data."
    // and, where no reason is given, "/nothing.html is not in the image." with no colon.
    const std::string said = std::string(c.name) + " is not in the image" +
                             (*c.reason != '\0' ? std::string(": ") + c.reason : "") + ".";
    EXPECT_NE(got->body.find("<p>" + said + "</p>"), std::string::npos) << got->body;
    // The log puts the same reason in brackets after the size of the 404 page. The size is taken
    // from the body received, so the wording of the page around the sentence can change without
    // touching this test.
    const std::string logged = "GET " + std::string(c.name) + " 404 " +
                               std::to_string(got->body.size()) +
                               (*c.reason != '\0' ? std::string(" (") + c.reason + ")" : "");
    EXPECT_NE(line_with(s, logged), "") << logged;
    // The contents of secret.html must not appear in any 404 page, whatever reason is given.
    EXPECT_EQ(got->body.find("outside data"), std::string::npos);
  }
}

#ifndef _WIN32
TEST(Serve, NotFoundReasonsNeverTellWhatLiesBehindALink) {
  scratch dir;
  support::write_file(dir / "outside/etc/shadow.html", "secret");
  support::write_file(dir / "data/v1.2/page.html", "in a dotted folder");
  ASSERT_TRUE(serve_support::pack_example(dir));
  // The link is made after packing, so the builder never meets it. Its name has a dot like v1.2,
  // so without a check for links the existing file behind it would get the longer "exists, but it
  // is inside" reason, and the missing one would not.
  fs::create_directory_symlink(dir / "outside", dir / "data/sys.d");
  server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root, {"out/kuv_web.bin", "--port", "0"}));
  http_client::connection client(s.host, s.port);
  struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"/sys.d/etc/shadow.html", "no such file in data"},
      {"/sys.d/etc/none.html", "no such file in data"},
      {"/v1.2/page.html",
       "data/v1.2/page.html exists, but it is inside data/v1.2: a folder whose name has a \".\" "
       "is never entered"},
  };
  // The first two cases must read alike although only one of the files exists; a difference would
  // tell a client what lies outside data. The third shows that a real dotted folder still gets the
  // full explanation.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = http_client::get(client, c.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 404);
    EXPECT_NE(line_with(s, "GET " + std::string(c.name) + " 404 " +
                               std::to_string(got->body.size()) + " (" + c.reason + ")"),
              "");
  }
}
#endif

TEST(Serve, FillReplacesTheRegionWhileTheImageStaysAsItIs) {
  scratch dir;
  ASSERT_TRUE(serve_support::pack_example(dir));
  // Kept to compare at the end: filling happens in the response and must leave the image on disk
  // untouched.
  const std::vector<unsigned char> before = support::read_bytes(dir / "out/kuv_web.bin");
  const std::string page = support::read_file(dir / "data/index.html");
  // The region runs from the first byte of the opening marker to the last byte of the closing one,
  // and both markers go with it.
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
  http_client::connection client(s.host, s.port);
  const std::string filled = page.substr(0, open) + sample + page.substr(close + 4);
  std::optional<http_client::response> got = http_client::get(client, "/index.html");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, filled);
  EXPECT_EQ(got->header("Content-Length"), std::to_string(filled.size()));
  EXPECT_NE(line_with(s, "GET /index.html 200 " + std::to_string(filled.size()) +
                             " (region filled from fill/index.html)"),
            "");
  // The root name must be filled too, from the same fill/index.html.
  got = http_client::get(client, "/");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, filled);

  // The fill file is read for each request, so an edit shows at the next one.
  const std::string edited = "<tr><td>Uptime</td><td>3 days</td></tr>\n";
  support::write_file(dir / "fill/index.html", edited);
  got = http_client::get(client, "/index.html");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, page.substr(0, open) + edited + page.substr(close + 4));

  // The file fill/app.js exists but the script has no region, so the packed bytes go out unchanged
  // and the log says why the fill file had no effect.
  got = http_client::get(client, "/app.js");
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
  // The contents depend on the version number alone, so a version written again in a later round
  // equals the one recorded first. Version 1 gives 40 letters in the page and 150977 bytes of
  // script, version 2 gives 80 and 151954.
  const std::string v = std::to_string(version);
  support::write_file(dir / "data/index.html",
                      "<!DOCTYPE html><title>v" + v + "</title>" +
                          std::string(40 * static_cast<std::size_t>(version), 'p'));
  support::write_file(dir / "data/style.css", "p { color: #" + v + v + v + "; }");
  support::write_file(dir / "data/big.js",
                      support::pseudo_random(150000 + 977 * static_cast<std::size_t>(version),
                                             static_cast<std::uint64_t>(version)));
}

// Four clients read all the files in a loop while the site is rebuilt 24 times, alternating
// between two known versions. Each body must equal that file in one version or the other; anything
// else counts as a mix.
TEST(Serve, RebuiltUnderLoadServesTheOldOrTheNewImageNeverAMix) {
  scratch dir;
  support::make_site(dir);
  // Index 0 holds version 1 and index 1 holds version 2, hence the v + 1 here and the last - 1
  // further down.
  std::map<std::string, std::string> versions[2];
  for (int v = 0; v < 2; ++v) {
    write_version(dir, v + 1);
    ASSERT_TRUE(serve_support::pack(dir.root));
    const model::image image = parse_image(dir / "out/kuv_web.bin");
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
  // The counters are atomic, but the message is a string that four threads may write, so it needs
  // the lock. It is read without one only after the threads have been joined.
  std::mutex first_fault_mutex;
  std::string first_fault;
  std::vector<std::thread> clients;
  clients.reserve(4);
  for (int t = 0; t < 4; ++t) {
    // The threads use the test's local variables by reference, so they must be joined before the
    // test returns. They count faults instead of asserting, since a fatal assertion would leave
    // only the thread's own function.
    clients.emplace_back([&] {
      http_client::connection client(s.host, s.port);
      // Bounded: the rebuilds below end the loop long before this count.
      for (int i = 0; i < 100000 && !done; ++i) {
        for (const auto& [name, unused] : versions[0]) {
          const std::optional<http_client::response> got = http_client::get(client, name);
          // The result is 0 or 1 for the version whose contents match whole, and -1 for no
          // response, another status or a body that matches neither. Only the body is compared, as
          // it alone shows which image it came from.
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
    // Round 0 writes version 1, round 1 version 2 and so on; round 23, the last, writes version 2
    // again.
    last = round % 2 + 1;
    write_version(dir, last);
    // A failed build is counted, not asserted on the spot: returning from here would destroy
    // threads that are still running, which ends the whole program.
    failed_builds += serve_support::pack(dir.root) ? 0 : 1;
    // The pause gives the clients time to fetch from the image just made before the next one
    // replaces it.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  done = true;
  for (std::thread& t : clients)
    t.join();
  ASSERT_EQ(failed_builds, 0);
  EXPECT_EQ(mixed, 0) << first_fault;
  // Both versions must have been seen, or the rebuilds did not overlap with the requests and the
  // absence of mixes means nothing.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  // The first request after the last rebuild gets the image it made.
  http_client::connection client(s.host, s.port);
  for (const auto& [name, contents] : versions[last - 1]) {
    SCOPED_TRACE(name);
    const std::optional<http_client::response> got = http_client::get(client, name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, contents);
  }
  const std::vector<std::string> reloads = lines_with(s, "reloaded out/kuv_web.bin: 3 files, ");
  // At least one reload must be told in full. The number of reloads is not checked, because two
  // rebuilds between two requests may be seen as one change.
  EXPECT_TRUE(std::any_of(reloads.begin(), reloads.end(), [](const std::string& line) {
    return line.find(" bytes of data, CRC:") != std::string::npos;
  }));
  // Every image the builder made is valid. (On Windows the builder holds the image it renamed
  // into place open until it ends, and a request then may find it cannot open it yet: that is
  // told, and the image is read at the next request.)
  for (const std::string& line : lines_with(s, "still serving")) {
    // Two reasons for keeping the old image are accepted here, both about opening or reading the
    // file. One that named a fault in the image's contents would fail the test.
    EXPECT_TRUE(line.find(": permission denied;") != std::string::npos ||
                line.find(": cannot be read") != std::string::npos)
        << line;
  }
}

// A large body goes out from the image it was asked of, whole, even when the client takes it
// only after that image has been replaced twice: serve has handed the body over and let the
// image go, whose memory is reused for a later image, while the bytes sent without a copy still
// wait in the socket. Ranges of it too.
TEST(Serve, ALargeBodyIsTheImageItWasAskedOfThoughTwoReloadsCameAfter) {
  scratch dir;
  support::make_site(dir);
  // Makes 512 KiB of one letter with a mark at every 4099th byte, so that data from another
  // version or from a shifted offset shows. For 'a' the mark at 0 is 'b', and the one at 4099 is
  // 'f', since 4099 % 7 is 4.
  const auto big = [](char c) {
    std::string b(std::size_t{512} << 10, c);
    for (std::size_t i = 0; i < b.size(); i += 4099)
      b[i] = static_cast<char>(c + 1 + i % 7);
    return b;
  };
  // The small page carries the same letter as the large file, so one cheap request can prove which
  // version is being served.
  const auto pack_version = [&](char c) {
    support::write_file(dir / "data/big.jpg", big(c));
    support::write_file(dir / "data/index.html", std::string("<p>") + c + "</p>");
    return serve_support::pack(dir.root);
  };
  ASSERT_TRUE(pack_version('a'));
  server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root, {"out/kuv_web.bin", "--port", "0"}));
  // Asked for on one connection and not read until the end: small enough for the sockets to
  // hold, so that serve is done with both once it logs them.
  http_client::connection waiting(s.host, s.port);
  ASSERT_TRUE(http_client::open(waiting));
  // Both requests are sent at once on the raw connection, because http_client::get would read the
  // response straight away.
  ASSERT_TRUE(http_client::send(waiting,
                                "GET /big.jpg HTTP/1.1\r\nHost: x\r\n\r\n"
                                "GET /big.jpg HTTP/1.1\r\nHost: x\r\n"
                                "Range: bytes=100000-200000\r\n\r\n"));
  // The range 100000-200000 includes both ends, which makes 100001 bytes. As responses go out in
  // order, the log line of this second request also means the first has been handled, so neither
  // can be served from a later image.
  ASSERT_GE(s.process->wait_for_line("GET /big.jpg 206 100001", 10), 0);
  http_client::connection other(s.host, s.port);
  // Serve takes up a new image when a request comes, so the page is asked for after each build.
  // Its contents prove that the reload has really happened before the next build starts.
  for (const char c : {'b', 'c'}) {
    ASSERT_TRUE(pack_version(c));
    const std::optional<http_client::response> page = http_client::get(other, "/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, std::string("<p>") + c + "</p>");
  }
  const std::vector<http_client::response> got = http_client::read_responses(waiting, 2, 30);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not two bodies of half a
  // megabyte.
  EXPECT_TRUE(got[0].body == big('a')) << got[0].body.size() << " bytes";
  EXPECT_EQ(got[1].status, 206);
  EXPECT_TRUE(got[1].body == big('a').substr(100000, 100001)) << got[1].body.size() << " bytes";
  // A fresh request gets version c, which shows that the old bytes above came from the earlier
  // image and not from a server that had stopped reloading.
  const std::optional<http_client::response> now = http_client::get(other, "/big.jpg");
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->body == big('c'));
}

// Each broken image is put in place under the same running server, one after the other with no
// good one between them, so every case must still get the files of the image serve started with.
TEST(Serve, InvalidImageKeepsTheLastGoodOneAndSaysWhyOnce) {
  scratch dir;
  ASSERT_TRUE(serve_support::pack_example(dir));
  const std::string good = support::read_file(dir / "out/kuv_web.bin");
  const std::map<std::string, std::string> files = files_of(parse_image(dir / "out/kuv_web.bin"));
  std::string flipped = good;
  // The trailer takes the last 8 bytes, so size - 9 is the last byte before it. Flipping one bit
  // there leaves the length and structure intact and only the checksum can tell.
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
  http_client::connection client(s.host, s.port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Lines before this index belong to earlier cases, whose complaints must not be counted again.
    const std::size_t from = s.process->lines().size();
    put_image(dir, c.bytes);
    // Three requests meet the same broken file, but only the first may log the reason; the other
    // two must be answered quietly.
    for (int i = 0; i < 3; ++i) {
      const std::optional<http_client::response> got = http_client::get(client, "/index.html");
      ASSERT_TRUE(got);
      EXPECT_EQ(got->status, 200);
      EXPECT_EQ(got->body, files.at("/index.html"));
    }
    // This case adds the complaint and three GET lines, at from up to from + 3. Waiting for a GET
    // line at from + 3 or later therefore means that the third request has been logged and the
    // count below is complete.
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
      // The line must be longer than head and tail together, so that something, the offset, stands
      // between them; its value is not checked.
      EXPECT_TRUE(lines[i].size() > head.size() + tail.size() &&
                  lines[i].substr(lines[i].size() - tail.size()) == tail)
          << lines[i];
    }
    EXPECT_EQ(said, 1u) << "the reason, once per change";
  }
  // Gone altogether, then back: the new image is served from the next request on.
  fs::remove(dir / "out/kuv_web.bin");
  std::optional<http_client::response> got = http_client::get(client, "/app.js");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, files.at("/app.js"));
  // A missing file is treated like a broken one, with its own reason: the last good image goes on
  // being served from memory.
  EXPECT_NE(line_with(s, "out/kuv_web.bin changed: no such file; still serving"), "");
  support::write_file(dir / "data/app.js", "// rebuilt\n");
  ASSERT_TRUE(serve_support::pack(dir.root));
  got = http_client::get(client, "/app.js");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "// rebuilt\n");
  EXPECT_NE(line_with(s, "reloaded out/kuv_web.bin: 4 files"), "");
  // Written over in place, the same file: told by its length and last write.
  support::write_file(dir / "out/kuv_web.bin", good);
  got = http_client::get(client, "/app.js");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, files.at("/app.js"));
}

// Exit code 1 stands for an image or an address that cannot be used, 2 for a command line that is
// wrong in itself. The message goes to standard error and standard output stays empty.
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
       "kuv_web: missing.bin: no such file\n"},
      {"an invalid image", {"serve", "broken.bin", "--port", "0"}, 1, "kuv_web: broken.bin: "},
      {"a folder",
       {"serve", "data", "--port", "0"},
       1,
       "kuv_web: data: is a folder, not an image\n"},
      {"a port out of range", {"serve", "out/kuv_web.bin", "--port", "65536"}, 2, "--port"},
      {"a fill folder that is not there",
       {"serve", "out/kuv_web.bin", "--fill", "none"},
       2,
       "--fill"},
      {"no image", {"serve"}, 2, "IMAGE"},
      {"an empty address", {"serve", "out/kuv_web.bin", "--bind", ""}, 2, "--bind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const support::run_result r = support::run_kuv_web(c.args, dir.root);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(r.errors.find(c.said), std::string::npos) << r.errors;
  }
#ifndef _WIN32
  // A name that needs escaping is escaped once (a tab cannot stand in a Windows name).
  support::write_file(dir / "bro\tken.bin", "not an image");
  const support::run_result odd = support::run_kuv_web({"serve", "bro\tken.bin"}, dir.root);
  EXPECT_EQ(odd.exit_code, 1);
  // The tab must come out as \x09. Escaped a second time, its backslash would be escaped as well
  // and the start of the line would no longer match.
  EXPECT_EQ(odd.errors.rfind("kuv_web: bro\\x09ken.bin: ", 0), 0u) << odd.errors;
#endif

  // A port that is already taken.
  server first;
  // This first server must live until the end of the test, so that its port stays taken while the
  // second one tries it.
  ASSERT_TRUE(serve_support::start_serve(first, dir.root, {"out/kuv_web.bin", "--port", "0"}));
  const support::run_result r = support::run_kuv_web(
      {"serve", "out/kuv_web.bin", "--port", std::to_string(first.port)}, dir.root);
  EXPECT_EQ(r.exit_code, 1);
  // The system's reason, in its own words, between the address and the way out.
  const std::string head =
      "kuv_web: cannot listen on http://127.0.0.1:" + std::to_string(first.port) + "/: ";
  const std::string tail = "; try --port 0\n";
  EXPECT_EQ(r.errors.substr(0, head.size()), head) << r.errors;
  // Checked before the tail is cut off, as a shorter text would make the subtraction wrap round.
  // It also demands that the system's reason is not empty.
  ASSERT_GT(r.errors.size(), head.size() + tail.size()) << r.errors;
  EXPECT_EQ(r.errors.substr(r.errors.size() - tail.size()), tail) << r.errors;
  EXPECT_EQ(r.errors.find('\n'), r.errors.size() - 1) << "one line";
}

#ifndef _WIN32
TEST(Serve, CtrlCStopsItCleanlyWithAConnectionOpen) {
  scratch dir;
  ASSERT_TRUE(serve_support::pack_example(dir));
  server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root, {"out/kuv_web.bin", "--port", "0"}));
  http_client::connection client(s.host, s.port);
  ASSERT_TRUE(http_client::get(client, "/style.css"));
  // The connection stays open and idle while the server is told to stop.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.process->interrupt(), 0);
  // Five seconds is less than the 10 s a waiting request is allowed, so a server that held on
  // until the idle connection ran out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The last line must be "stopped": it shows an orderly end, with nothing printed after it.
  EXPECT_EQ(s.process->lines().back(), "stopped");
}
#endif

// What a server that answers in order owes a connection after `bytes`: the responses, read
// until none comes for a while.
std::vector<http_client::response> responses_to(server& s, const std::string& bytes,
                                                std::size_t expected) {
  // Gives an empty list when the connection cannot be opened or the bytes cannot be sent, which
  // then fails the caller's comparison of counts or statuses.
  http_client::connection c(s.host, s.port);
  if (!http_client::open(c) || !http_client::send(c, bytes)) return {};
  std::vector<http_client::response> got = http_client::read_responses(c, expected, 10);
  // Nothing more: a response beyond those owed would be a request smuggled in.
  const std::vector<http_client::response> more = http_client::read_responses(c, 1, 0.5);
  // The extra response is added to the list, not dropped, so the caller sees one more than it
  // expected and fails.
  got.insert(got.end(), more.begin(), more.end());
  return got;
}

std::string repeated(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += text;
  return out;
}

// 64 MiB, far below what the tests push at serve: the header flood offers up to 192 MB in all and
// the huge file is 3 GB, so keeping either in memory would pass the bound.
constexpr long long MEMORY_BOUND = 64LL << 20;

// The example packed and served.
struct served_example {
  // Members are destroyed in reverse order, so the server goes before the folder it serves from.
  // Keep dir first and s last.
  scratch dir;
  std::map<std::string, std::string> files;
  server s;
};
// Files that a test writes into e.dir before this call are there when the site is packed and serve
// starts. The extra arguments follow the image and port. It returns void because the fatal
// assertions need that.
void serve_example(served_example& e, const std::vector<std::string>& extra = {}) {
  ASSERT_TRUE(serve_support::pack_example(e.dir));
  e.files = files_of(parse_image(e.dir / "out/kuv_web.bin"));
  std::vector<std::string> args = {"out/kuv_web.bin", "--port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  ASSERT_TRUE(serve_support::start_serve(e.s, e.dir.root, args));
}

// Serve still answers a plain request, and holds less memory than the bound.
void expect_still_serving(server& s) {
  // A negative value means that the memory cannot be told on this platform or build; the bound is
  // then skipped and only the request is checked.
  const long long memory = serve_support::resident_bytes(s);
  if (memory >= 0) {
    EXPECT_LT(memory, MEMORY_BOUND);
  }
  http_client::connection client(s.host, s.port);
  const auto got = http_client::get(client, "/style.css");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
}

// A single valid range is cut to the file's end and answered with 206. One that begins at or past
// the end, or asks for no bytes, gets 416 and the file's size. Several ranges, bad syntax or
// another unit are ignored, and the whole file goes out with 200.
TEST(Serve, RangesNeverReachPastTheFile) {
  scratch dir;
  support::write_file(dir / "data/empty.css", "");
  ASSERT_TRUE(serve_support::pack_example(dir));
  const std::map<std::string, std::string> files = files_of(parse_image(dir / "out/kuv_web.bin"));
  // The ranges of an empty file are tested only if the builder really stored it.
  ASSERT_EQ(files.count("/empty.css"), 1u);
  const std::string page = files.at("/index.html");
  const std::size_t n = page.size();
  const std::string all = std::to_string(n);
  // Positions count from 0, so the last byte of a file of n bytes is n - 1. For n = 1000,
  // "bytes=-5" would be answered as "bytes 995-999/1000".
  const std::string last = std::to_string(n - 1);
  // The first range plus 699 more makes 700. The header value is 16 + 699 * 11 = 7705 bytes, below
  // the 17 KiB at which a request head is refused, so the request reaches the range handling.
  std::string many = "bytes=0-67108000";
  for (int i = 1; i < 700; ++i)
    many += ",0-67108000";

  struct {
    const char* label;
    const char* name;
    std::string range;
    int status;
    std::string body;
    std::string content_range;  // empty: none
  } cases[] = {
      {"past the end", "/index.html",
       "bytes=" + std::to_string(n + 68) + "-" + std::to_string(n + 168), 416, "",
       "bytes */" + all},
      {"longer than the file", "/index.html", "bytes=0-65535", 206, page,
       "bytes 0-" + last + "/" + all},
      {"inside the file", "/index.html", "bytes=10-19", 206, page.substr(10, 10),
       "bytes 10-19/" + all},
      {"the last bytes", "/index.html", "bytes=-5", 206, page.substr(n - 5),
       "bytes " + std::to_string(n - 5) + "-" + last + "/" + all},
      {"from an offset on", "/index.html", "bytes=5-", 206, page.substr(5),
       "bytes 5-" + last + "/" + all},
      {"the last no bytes", "/index.html", "bytes=-0", 416, "", "bytes */" + all},
      {"a last byte past 64 bits", "/index.html", "bytes=0-99999999999999999999999", 206, page,
       "bytes 0-" + last + "/" + all},
      {"a first byte at 2^64 - 1", "/index.html", "bytes=18446744073709551615-", 416, "",
       "bytes */" + all},
      {"two ranges", "/index.html", "bytes=0-0,2-3", 200, page, ""},
      {"700 ranges of the whole file", "/index.html", many, 200, page, ""},
      {"not a number", "/index.html", "bytes=abc", 200, page, ""},
      {"backwards", "/index.html", "bytes=5-2", 200, page, ""},
      {"another unit", "/index.html", "items=0-5", 200, page, ""},
      // The unit is a token: any case is the same unit.
      {"the unit capitalised", "/index.html", "Bytes=0-9", 206, page.substr(0, 10),
       "bytes 0-9/" + all},
      {"the unit in capitals", "/index.html", "BYTES=10-19", 206, page.substr(10, 10),
       "bytes 10-19/" + all},
      {"an empty file from its start", "/empty.css", "bytes=0-", 416, "", "bytes */0"},
  };
  server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root, {"out/kuv_web.bin", "--port", "0"}));
  http_client::connection client(s.host, s.port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Several cases produce the same log line, such as a 200 with the whole page, so the search
    // must start after the earlier ones.
    const std::size_t from = s.process->lines().size();
    const auto got = http_client::get(client, c.name, {{"Range", c.range}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, c.status);
    // For 416 the table's empty body is only a filler; the response may carry a body, and its
    // length is still checked against the header below.
    if (c.status != 416) {
      EXPECT_EQ(got->body, c.body);
    }
    EXPECT_EQ(got->header("Content-Range"), c.content_range);
    EXPECT_EQ(got->header("Content-Length"), std::to_string(got->body.size()));
    const std::string logged = "GET " + std::string(c.name) + " " + std::to_string(c.status) + " " +
                               std::to_string(got->body.size());
    EXPECT_NE(s.process->wait_for_line(logged, 10, from), -1) << logged;
  }
  // HEAD tells what a GET would send whole, Range or not.
  const auto head = http_client::request(client, "HEAD", "/index.html", {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), all);
  EXPECT_EQ(head->header("Accept-Ranges"), "bytes");
}

// A head may hold 100 header lines and no more. A refused client gets one response and is then
// closed, even when it never ends its head.
TEST(Serve, OversizedRequestHeadsAreRefusedAndTheConnectionClosed) {
  served_example e;
  serve_example(e);
  server& s = e.s;
  // The Host line counts as one header, so adding 99 lines reaches the limit of 100 and adding 100
  // passes it.
  const std::string start = "GET /style.css HTTP/1.1\r\nHost: x\r\n";
  // The bytes are all that is sent, so where the head is not ended serve must refuse from what it
  // has, without waiting for the rest. 17 KiB of 11-byte lines makes 17 * 1024 / 11 = 1582 lines.
  // The last case gives its length, 15, because a plain C string would end at the first zero byte.
  struct {
    const char* label;
    std::string bytes;  // sent, and nothing more
    int status;
    bool closed;
  } cases[] = {
      {"100 header lines", start + repeated("X-Line: 1\r\n", 99) + "\r\n", 200, false},
      {"101 header lines", start + repeated("X-Line: 1\r\n", 100) + "\r\n", 431, true},
      {"101 header lines, the head not even ended", start + repeated("X-Line: 1\r\n", 100), 431,
       true},
      {"17 KiB of header lines, the head not even ended",
       start + repeated("X-Line: 1\r\n", 17 * 1024 / 11), 431, true},
      {"a 17 KiB header line",
       start + "X-Long: " + std::string(std::size_t{17} * 1024, 'a') + "\r\n\r\n", 431, true},
      {"no HTTP request line",
       std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    http_client::connection conn(s.host, s.port);
    ASSERT_TRUE(http_client::open(conn));
    ASSERT_TRUE(http_client::send(conn, c.bytes));
    const std::vector<http_client::response> got = http_client::read_responses(conn, 1, 10);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, c.status);
    // A close is waited for up to 10 s, but a connection that should stay open is watched for only
    // half a second, since nothing marks the moment at which it has not been closed.
    EXPECT_EQ(http_client::closed_by_server(conn, c.closed ? 10 : 0.5), c.closed);
  }

  // Eight clients sending two million header lines each, as fast as they can.
  std::vector<std::thread> floods;
  floods.reserve(8);
  for (int i = 0; i < 8; ++i) {
    // Fatal assertions are avoided in the threads. Both captured variables outlive them because of
    // the joins below.
    floods.emplace_back([&s, &start] {
      http_client::connection conn(s.host, s.port);
      if (!http_client::open(conn) || !http_client::send(conn, start)) return;
      const std::string lines = repeated("X-Flood: 1\r\n", 10000);
      for (int sent = 0; sent < 200; ++sent) {
        // A failed or stalled send ends the client early. That is expected, not an error: serve
        // refuses the head at its 101st line, long before the two million are sent.
        if (!http_client::send(conn, lines, 5)) return;
      }
    });
  }
  for (std::thread& t : floods)
    t.join();
  expect_still_serving(s);
}

// Each body is itself a well-formed request for /app.js, followed by a real one for /style.css. If
// serve lost count of where the body ends, the script would show up in a response or in the log.
TEST(Serve, ARequestBodyIsNeverTakenForARequest) {
  served_example e;
  serve_example(e);
  server& s = e.s;
  const std::map<std::string, std::string>& files = e.files;
  const std::string smuggled = "GET /app.js HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string next = "GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n";
  // The length covers exactly the hidden request, so the real one starts at the next byte. Here
  // that is 33 bytes.
  const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n";
  char chunk_size[16];
  // Chunk sizes are written in hexadecimal: 33 bytes become "21". A decimal number would put the
  // end of the chunk in the wrong place.
  std::snprintf(chunk_size, sizeof chunk_size, "%zx", smuggled.size());
  // In the first three cases the body is read and skipped, so the following request gets its own
  // 200. In the last the announced 2 MiB are refused with 413 and nothing after it is answered, as
  // the end of that body is never reached.
  struct {
    const char* label;
    std::string bytes;
    std::vector<int> statuses;  // of every response on the connection, in order
  } cases[] = {
      {"POST with a request as its body",
       "POST /index.html HTTP/1.1\r\nHost: x\r\n" + length + smuggled + next,
       {405, 200}},
      {"GET with a request as its body",
       "GET /index.html HTTP/1.1\r\nHost: x\r\n" + length + smuggled + next,
       {200, 200}},
      {"a chunked body holding a request",
       "PUT /index.html HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string(chunk_size) + "\r\n" + smuggled + "\r\n0\r\n\r\n" + next,
       {405, 200}},
      {"a body larger than serve reads",
       "POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n" + smuggled + next,
       {413}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // responses_to also waits for one response more than expected, so a hidden request that was
    // answered makes the list of statuses too long.
    const std::vector<http_client::response> got = responses_to(s, c.bytes, c.statuses.size());
    std::vector<int> statuses;
    for (const http_client::response& r : got) {
      statuses.push_back(r.status);
      EXPECT_NE(r.body, files.at("/app.js"));
    }
    EXPECT_EQ(statuses, c.statuses);
    if (c.statuses.size() == 2) {
      EXPECT_EQ(got.back().body, files.at("/style.css"));
    }
  }
  // The log is checked as well, in case the hidden request was handled without its response
  // reaching the client.
  EXPECT_TRUE(lines_with(s, "/app.js").empty());
}

// A missing file stands in the middle and one name comes twice, so the test also shows that a 404
// keeps the connection going and that the bodies are matched by position.
TEST(Serve, PipelinedRequestsAreAllAnsweredInOrder) {
  served_example e;
  serve_example(e);
  server& s = e.s;
  const std::map<std::string, std::string>& files = e.files;
  const std::vector<std::string> names = {"/index.html",   "/app.js",    "/nothing.html",
                                          "/img/logo.png", "/style.css", "/app.js"};
  std::string bytes;
  for (const std::string& name : names)
    bytes += "GET " + name + " HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::vector<http_client::response> got = responses_to(s, bytes, names.size());
  ASSERT_EQ(got.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const bool there = files.count(names[i]) == 1;
    EXPECT_EQ(got[i].status, there ? 200 : 404);
    if (there) {
      EXPECT_EQ(got[i].body, files.at(names[i]));
    }
  }
}

TEST(Serve, SlowClientsDoNotHoldUpOthers) {
  // This comes before serve is started and before the connections are opened. On POSIX systems a
  // child process inherits its parent's limits, so a later call could not reach serve.
  raise_open_files_limit();
  served_example e;
  serve_example(e);
  server& s = e.s;
  // 200 connections, each sending its request head one byte every 2 s.
  const std::string head = "GET /index.html HTTP/1.1\r\nHost: x\r\n";
  // The connections must stay open through all the rounds, so they are kept here and close only
  // when the test ends.
  std::vector<std::unique_ptr<http_client::connection>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<http_client::connection>(s.host, s.port));
    ASSERT_TRUE(http_client::open(*slow.back()));
  }
  http_client::connection client(s.host, s.port);
  // The rounds send 'G', 'E' and 'T' with a pause of 2 s after the first two, about 4 s in all.
  // The slow connections thus stay within their 10 s deadline and each send is expected to
  // succeed.
  for (std::size_t at = 0; at < 3; ++at) {
    for (const auto& c : slow)
      EXPECT_TRUE(http_client::send(*c, head.substr(at, 1)));
    // A server that waited on the slow ones would answer only once their requests' deadline
    // (10 s) had closed them: half of that leaves a busy machine room and still tells the two
    // apart.
    const auto start = std::chrono::steady_clock::now();
    const auto got = http_client::request(client, "GET", "/style.css", {}, "", 5);
    ASSERT_TRUE(got) << "round " << at;
    EXPECT_EQ(got->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const long long memory = serve_support::resident_bytes(s);
    if (memory >= 0) {
      EXPECT_LT(memory, MEMORY_BOUND);
    }
    if (at < 2) std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

// A client that keeps trickling its request head is closed once the request's deadline (10 s
// from the moment it is waited for) has passed, however steadily it still sends.
TEST(Serve, ARequestTrickledPastItsDeadlineIsClosed) {
  served_example e;
  serve_example(e);
  server& s = e.s;
  const std::string head = "GET /index.html HTTP/1.1\r\nHost: x\r\n";
  http_client::connection slow(s.host, s.port);
  ASSERT_TRUE(http_client::open(slow));
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // Eight rounds of up to 2 s make at most 16 s, enough to pass the 10 s deadline, while the 8
  // bytes leave the head unfinished.
  for (std::size_t at = 0; at < 8 && !closed; ++at) {
    if (!http_client::send(slow, head.substr(at, 1))) break;
    // This both paces the client and looks for the close: it waits up to 2 s before the next byte.
    // Bytes go out at about 0, 2, 4, 6 and 8 s, and the close is due near 10 s.
    closed = http_client::closed_by_server(slow, 2);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed);
  // The lower limit shows that the client was not cut off early. The upper one shows that new
  // bytes do not restart the deadline, which would have kept the connection open past it.
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(14));
  expect_still_serving(s);
}

TEST(Serve, AThousandConnectionsAtOnceAreAllAnsweredOrRefused) {
  raise_open_files_limit();
  served_example e;
  serve_example(e);
  server& s = e.s;
  // Refusing some of the connections is allowed, but leaving one without an answer for 20 s is
  // not. The sum below makes sure that each of the 1000 ended in one of the two permitted ways.
  const http_client::crowd_result r = http_client::crowd(s.host, s.port, "/style.css", 1000, 20);
  EXPECT_EQ(r.hanging, 0);
  EXPECT_EQ(r.answered + r.refused, 1000);
  EXPECT_GT(r.answered, 0);
  expect_still_serving(s);
}

TEST(Serve, AHugeFileThatIsNoImageIsRefusedWithoutBeingRead) {
  served_example e;
  serve_example(e);
  server& s = e.s;
  const std::map<std::string, std::string>& files = e.files;
  http_client::connection client(s.host, s.port);
  // More than 2147483647, so a size held in a signed 32-bit number would overflow.
  const std::uintmax_t size = 3000000000u;
  // The first file already fails at its trailer. The second gets past the trailer and fails at the
  // type code, so serve must find both faults without going through the gigabytes between.
  struct {
    const char* label;
    std::string last_bytes;  // written over the end of a file of zeros
    kwr_result fault;
  } cases[] = {
      {"3 GB of zeros", "", KWR_BAD_TRAILER},
      {"3 GB of zeros ending in a trailer's markers",
       std::string("\xAA\x88\x00\x00\x00\x00\xAA\x88", 8), KWR_BAD_TYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t from = s.process->lines().size();
    const fs::path huge = e.dir / "out/huge.tmp";
    { std::ofstream out(huge, std::ios::binary); }
    // The file is stretched to its size without writing the zeros, which keeps the test fast and,
    // on file systems with sparse files, takes hardly any disk space.
    fs::resize_file(huge, size);
    if (!c.last_bytes.empty()) {
      // Opened for reading and writing together, because opening for output alone would cut the
      // file back to nothing. The 8 bytes then go to offset 2999999992.
      std::fstream out(huge, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(size - c.last_bytes.size()));
      out.write(c.last_bytes.data(), static_cast<std::streamsize>(c.last_bytes.size()));
    }
    fs::rename(huge, e.dir / "out/kuv_web.bin");
    const auto start = std::chrono::steady_clock::now();
    // This request makes serve look at the replaced file, so the time measured includes the check
    // of the huge image. The answer must still come from the last good one.
    const auto got = http_client::get(client, "/index.html");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, files.at("/index.html"));
    // Generous: a file read whole would take seconds.
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    const long long memory = serve_support::resident_bytes(s);
    if (memory >= 0) {
      EXPECT_LT(memory, MEMORY_BOUND);
    }
    // The search starts at this case's first line, so that the complaint about the file before
    // cannot pass for this one.
    EXPECT_NE(s.process->wait_for_line("out/kuv_web.bin changed: " +
                                           std::string(kwr_result_text(c.fault)) + " at offset ",
                                       10, from),
              -1);
  }
}

TEST(Serve, FillFilesThatCannotBeUsedAreNoted) {
  served_example e;
  // The example's page with a region, and an image without one.
  support::write_file(e.dir / "fill/index.html", std::string((1 << 20) + 1, 'x'));
  // A folder bearing the name of a packed file: the path exists, but there are no contents to
  // read.
  fs::create_directories(e.dir / "fill/img/logo.png");
  // The fill folder has to exist by now, as serve refuses to start when --fill names one that is
  // not there.
  serve_example(e, {"--fill", "fill"});
  server& s = e.s;
  const std::map<std::string, std::string>& files = e.files;
  http_client::connection client(s.host, s.port);
  struct {
    const char* name;
    const char* note;
  } cases[] = {
      {"/index.html", "fill/index.html is larger than 1 MiB; not used"},
      {"/img/logo.png", "fill/img/logo.png is not a file; not used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = http_client::get(client, c.name);
    ASSERT_TRUE(got);
    // A fill file that cannot be used never fails the request: the packed contents go out with
    // status 200 and only the log tells why. The page's fill file is 1048577 bytes, a single byte
    // over the limit.
    EXPECT_EQ(got->body, files.at(c.name));
    EXPECT_NE(line_with(s, "GET " + std::string(c.name) + " 200 " +
                               std::to_string(got->body.size()) + " (" + c.note + ")"),
              "");
  }
}

}  // namespace
