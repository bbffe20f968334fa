// serve's memory under clients that take their response slowly or not at all: a filled page is
// made once for all of them, and reloads of a large image do not pile up old versions.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http_client.h"
#include "serve_support.h"
#include "test_support.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace {

using serve_support::server;
using support::scratch;
namespace fs = support::fs;

#ifndef _WIN32

// A client that asks for `target`, reads the response's head and then nothing more, with a
// small receive buffer, so that the server is left holding the rest of the response.
struct unread_client {
  int fd = -1;
  std::string head;  // what came up to the end of the response's head
  unread_client() = default;
  unread_client(const unread_client&) = delete;
  unread_client& operator=(const unread_client&) = delete;
  ~unread_client() {
    if (fd >= 0) close(fd);
  }
};

// True once the head has come; false when it does not within 10 s.
bool ask_and_stop_reading(unread_client& c, int port, const std::string& target) {
  c.fd = socket(AF_INET, SOCK_STREAM, 0);
  if (c.fd < 0) return false;
  const int small = 4096;
  setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval wait{10, 0};
  setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
  if (send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return false;
  while (c.head.find("\r\n\r\n") == std::string::npos) {
    char piece[512];
    const ssize_t n = recv(c.fd, piece, sizeof piece, 0);
    if (n <= 0) return false;
    c.head.append(piece, static_cast<std::size_t>(n));
  }
  return true;
}

#endif

// 100 clients ask for a 20 MiB page whose region serve fills, and read none of it: they share
// one filled page, as they would share the image.
TEST(ServeMemory, AFilledPageIsMadeOnceForAllItsClients) {
#ifdef _WIN32
  GTEST_SKIP() << "the clients that stop reading are POSIX sockets";
#else
  scratch dir;
  const std::string head = "<!DOCTYPE html>\n<p>";
  const std::string region = "/*<% live values %>*/";
  const std::string tail = "</p>\n<pre>\n" + support::pseudo_random(std::size_t{20} << 20, 7);
  support::write_file(dir / "data/index.html", head + region + tail);
  fs::create_directories(dir / "out");
  ASSERT_TRUE(serve_support::pack(dir.root));
  const std::string fill = "<b>filled</b>";
  support::write_file(dir / "fill/index.html", fill);
  const long long image_bytes = static_cast<long long>(fs::file_size(dir / "out/kuv_web.bin"));

  server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root,
                                         {"out/kuv_web.bin", "--port", "0", "--fill", "fill"}));
  std::vector<std::unique_ptr<unread_client> > clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(std::make_unique<unread_client>());
    ASSERT_TRUE(ask_and_stop_reading(*clients.back(), s.port, "/")) << "client " << i;
    EXPECT_NE(clients.back()->head.find("Content-Length: " +
                                        std::to_string(head.size() + fill.size() + tail.size())),
              std::string::npos);
  }
  const long long memory = serve_support::resident_bytes(s);
  if (memory >= 0) {
    EXPECT_LT(memory, image_bytes + (64LL << 20)) << "with an image of " << image_bytes;
  }
  RecordProperty("resident_bytes", std::to_string(memory));
  // And the page is the filled one, whole.
  http_client::connection reader(s.host, s.port);
  const auto got = http_client::get(reader, "/index.html");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->body == head + fill + tail) << "a page of " << got->body.size() << " bytes";
#endif
}

// Six reloads of a large image, each version read by clients that take nothing of it (of a
// large file, and of a page serve fills): serve keeps the version before the current one for
// them, and closes a client still reading an older one, which the log tells.
TEST(ServeMemory, ReloadsUnderSlowReadersKeepTwoVersionsAtMost) {
#ifdef _WIN32
  GTEST_SKIP() << "the clients that stop reading are POSIX sockets";
#else
  scratch dir;
  support::write_file(dir / "data/index.html", "<p>big</p>");
  support::write_file(dir / "data/big.jpg", support::pseudo_random(std::size_t{48} << 20, 3));
  support::write_file(dir / "data/page.html",
                      "<p>/*<% v %>*/</p>\n" + support::pseudo_random(std::size_t{8} << 20, 4));
  support::write_file(dir / "fill/page.html", "<b>live</b>");
  fs::create_directories(dir / "out");
  ASSERT_TRUE(serve_support::pack(dir.root));
  const fs::path image = dir / "out/kuv_web.bin";
  const long long image_bytes = static_cast<long long>(fs::file_size(image));

  server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root,
                                         {"out/kuv_web.bin", "--port", "0", "--fill", "fill"}));
  constexpr int reloads = 6;
  const char* const targets[] = {"/big.jpg", "/big.jpg", "/page.html"};
  constexpr int readers_per_version = 3;
  std::vector<std::unique_ptr<unread_client> > clients;
  for (int version = 0; version <= reloads; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    std::size_t from = s.process->lines().size();
    if (version > 0) {
      // The same bytes as a new file, put in place as the builder does: a new version to serve.
      fs::copy_file(image, dir / "out/kuv_web.bin.tmp");
      fs::rename(dir / "out/kuv_web.bin.tmp", image);
    }
    for (const char* target : targets) {
      clients.push_back(std::make_unique<unread_client>());
      ASSERT_TRUE(ask_and_stop_reading(*clients.back(), s.port, target)) << target;
    }
    if (version > 0) {
      ASSERT_GE(s.process->wait_for_line("reloaded out/kuv_web.bin", 10, from), 0);
    }
  }
  const long long peak = serve_support::peak_resident_bytes(s);
  if (peak >= 0) {
    EXPECT_LT(peak, 4 * image_bytes) << "with an image of " << image_bytes;
  }
  RecordProperty("peak_resident_bytes", std::to_string(peak));
  // Versions 0 to 4 are older than the one before the current one (6): their readers are closed.
  // The note ends the line, after the filled page's own.
  const std::string closed = "closed: still reading an image reloaded twice since)";
  std::size_t from = 0;
  for (int i = 0; i < (reloads - 1) * readers_per_version; ++i) {
    const int at = s.process->wait_for_line(closed, 10, from);
    ASSERT_GE(at, 0) << "closed readers seen: " << i;
    const std::string line = s.process->lines()[static_cast<std::size_t>(at)];
    EXPECT_TRUE(line.rfind("GET /big.jpg 200 ", 0) == 0 ||
                line.rfind("GET /page.html 200 ", 0) == 0)
        << line;
    from = static_cast<std::size_t>(at) + 1;
  }
  // The readers of the last two versions are still being served.
  http_client::connection plain(s.host, s.port);
  const auto got = http_client::get(plain, "/index.html");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "<p>big</p>");
  for (std::size_t i = clients.size() - static_cast<std::size_t>(2 * readers_per_version);
       i < clients.size(); ++i) {
    char byte = 0;
    EXPECT_EQ(recv(clients[i]->fd, &byte, 1, MSG_DONTWAIT), 1) << "reader " << i;
  }
  std::size_t closed_lines = 0;
  for (const std::string& line : s.process->lines())
    closed_lines += line.find(closed) != std::string::npos ? 1 : 0;
  EXPECT_EQ(closed_lines, static_cast<std::size_t>((reloads - 1) * readers_per_version));
#endif
}

}  // namespace
