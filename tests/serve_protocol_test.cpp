// serve against requests that HTTP/1.1 says to refuse or to answer in a set way: framing that
// could smuggle a second request, Host lines, Expect, tokens that compare in any case, and the
// status line each answer goes out with.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "http_client.h"
#include "reference_model.h"
#include "serve_support.h"
#include "test_support.h"

namespace {

using serve_support::server;
using support::scratch;

struct served {
  scratch dir;
  std::map<std::string, std::string> files;  // name -> contents, from the reference model
  server s;
};

void serve_example(served& e) {
  ASSERT_TRUE(serve_support::pack_example(e.dir));
  const model::image image = model::parse(support::read_bytes(e.dir / "out/kuv_web.bin"));
  ASSERT_EQ(image.error, "");
  for (const model::record& r : image.records)
    e.files[r.name] = r.data;
  ASSERT_TRUE(serve_support::start_serve(e.s, e.dir.root, {"out/kuv_web.bin", "--port", "0"}));
}

// What comes back on a fresh connection for `bytes`: the responses owed, and whether the server
// then closed the connection (anything more it sent is dropped: the log tells what it answered).
struct exchange {
  std::vector<http_client::response> responses;
  bool closed = false;
};
exchange send_raw(server& s, const std::string& bytes, std::size_t expected,
                  bool close_expected = true) {
  exchange x;
  http_client::connection c(s.host, s.port);
  if (!http_client::open(c) || !http_client::send(c, bytes)) return x;
  x.responses = http_client::read_responses(c, expected, 10);
  x.closed = http_client::closed_by_server(c, close_expected ? 5 : 0.5);
  return x;
}

std::vector<int> statuses_of(const exchange& x) {
  std::vector<int> statuses;
  for (const http_client::response& r : x.responses)
    statuses.push_back(r.status);
  return statuses;
}

bool logged(server& s, const std::string& text) {
  for (const std::string& line : s.process->lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// A request whose Transfer-Encoding does not end in chunked has no length a server and a proxy
// would agree on: its body must never be read as the next request.
TEST(ServeProtocol, TransferEncodingNotEndingInChunkedIsRefusedAndClosed) {
  served e;
  serve_example(e);
  const std::string smuggled = "GET /app.js HTTP/1.1\r\nHost: x\r\n\r\n";
  struct {
    const char* label;
    std::string codings;  // the Transfer-Encoding lines
  } cases[] = {
      {"chunked, then gzip", "Transfer-Encoding: chunked, gzip\r\n"},
      {"a name that only ends in chunked", "Transfer-Encoding: xchunked\r\n"},
      {"identity", "Transfer-Encoding: identity\r\n"},
      {"gzip", "Transfer-Encoding: gzip\r\n"},
      {"chunked on the first line, gzip on the second",
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"},
      {"an empty value", "Transfer-Encoding: \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const exchange x =
        send_raw(e.s, "GET /style.css HTTP/1.1\r\nHost: x\r\n" + c.codings + "\r\n" + smuggled, 1);
    EXPECT_EQ(statuses_of(x), std::vector<int>{400});
    EXPECT_TRUE(x.closed);
  }
  // HTTP/1.0 knows no Transfer-Encoding: its framing is not to be trusted either.
  const exchange old = send_raw(
      e.s, "GET /style.css HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled, 1);
  EXPECT_EQ(statuses_of(old), std::vector<int>{400});
  EXPECT_TRUE(old.closed);
  EXPECT_FALSE(logged(e.s, "/app.js"));

  // A chunked body in any case is still read as a body, and the next request after it.
  char size[16];
  std::snprintf(size, sizeof size, "%zx", smuggled.size());
  const exchange chunked = send_raw(e.s,
                                    "GET /style.css HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                                    "gzip, CHUNKED\r\n\r\n" +
                                        std::string(size) + "\r\n" + smuggled +
                                        "\r\n0\r\n\r\nGET /index.html HTTP/1.1\r\nHost: x\r\n"
                                        "Connection: close\r\n\r\n",
                                    2);
  ASSERT_EQ(statuses_of(chunked), (std::vector<int>{200, 200}));
  EXPECT_EQ(chunked.responses[0].body, e.files.at("/style.css"));
  EXPECT_EQ(chunked.responses[1].body, e.files.at("/index.html"));
  EXPECT_FALSE(logged(e.s, "/app.js"));
}

// One Host line in an HTTP/1.1 request, none needed in HTTP/1.0; the absolute form's scheme in
// any case.
TEST(ServeProtocol, HostLinesAndAbsoluteTargets) {
  served e;
  serve_example(e);
  struct {
    const char* label;
    std::string head;  // the request line and header lines
    int status;
    bool closed;
  } cases[] = {
      {"one Host line", "GET /style.css HTTP/1.1\r\nHost: x\r\n", 200, false},
      {"two Host lines", "GET /style.css HTTP/1.1\r\nHost: x\r\nHost: y\r\n", 400, true},
      {"two Host lines of the same name", "GET /style.css HTTP/1.1\r\nHost: x\r\nHost: x\r\n", 400,
       true},
      {"HTTP/1.1 without Host", "GET /style.css HTTP/1.1\r\nAccept: */*\r\n", 400, true},
      {"HTTP/1.0 without Host", "GET /style.css HTTP/1.0\r\nConnection: keep-alive\r\n", 200,
       false},
      {"HTTP/1.0 with two Host lines", "GET /style.css HTTP/1.0\r\nHost: x\r\nHost: y\r\n", 400,
       true},
      {"an absolute target", "GET http://x/style.css HTTP/1.1\r\nHost: x\r\n", 200, false},
      {"an absolute target, its scheme in capitals",
       "GET HTTP://x/style.css HTTP/1.1\r\nHost: x\r\n", 200, false},
      {"an absolute target, its scheme in mixed case",
       "GET hTTp://x/style.css HTTP/1.1\r\nHost: x\r\n", 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const exchange x = send_raw(e.s, c.head + "\r\n", 1, c.closed);
    EXPECT_EQ(statuses_of(x), std::vector<int>{c.status});
    EXPECT_EQ(x.closed, c.closed);
    if (c.status == 200 && !x.responses.empty()) {
      EXPECT_EQ(x.responses[0].body, e.files.at("/style.css"));
    }
  }
}

// A client that sends Expect: 100-continue waits for leave before it sends its body: it gets
// 100 Continue at once, then the answer once the body is in; a body past what serve reads gets
// 417 before it is sent.
TEST(ServeProtocol, ExpectContinueIsAnswered) {
  served e;
  serve_example(e);
  {
    http_client::connection c(e.s.host, e.s.port);
    ASSERT_TRUE(http_client::open(c));
    ASSERT_TRUE(http_client::send(
        c,
        "GET /style.css HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n"));
    const std::vector<http_client::response> first = http_client::read_responses(c, 1, 10);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].status, 100);
    ASSERT_TRUE(http_client::send(c, "hello"));
    const std::vector<http_client::response> then = http_client::read_responses(c, 1, 10);
    ASSERT_EQ(then.size(), 1u);
    EXPECT_EQ(then[0].status, 200);
    EXPECT_EQ(then[0].body, e.files.at("/style.css"));
    EXPECT_FALSE(http_client::closed_by_server(c, 0.5));
  }
  struct {
    const char* label;
    std::string head;
    int status;
    bool closed;
  } cases[] = {
      {"a body past what serve reads",
       "GET /style.css HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2097152\r\n",
       417, true},
      {"another expectation", "GET /style.css HTTP/1.1\r\nHost: x\r\nExpect: something\r\n", 417,
       true},
      // No body: nothing to wait for, the answer comes at once.
      {"no body", "GET /style.css HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n", 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const exchange x = send_raw(e.s, c.head + "\r\n", 1, c.closed);
    EXPECT_EQ(statuses_of(x), std::vector<int>{c.status});
    EXPECT_EQ(x.closed, c.closed);
  }
}

// Every status serve answers with goes out with the reason phrase HTTP gives it, the device's
// own error pages (/400.html, /404.html, /501.html) with theirs.
TEST(ServeProtocol, StatusLinesCarryTheirReasonPhrases) {
  served e;
  ASSERT_TRUE(serve_support::pack_example(e.dir));
  for (const char* page : {"400.html", "404.html", "501.html"})
    support::write_file(e.dir.root / "data" / page, std::string("<p>") + page + "</p>\n");
  ASSERT_TRUE(serve_support::pack(e.dir.root));
  ASSERT_TRUE(serve_support::start_serve(e.s, e.dir.root, {"out/kuv_web.bin", "--port", "0"}));
  const std::string host = " HTTP/1.1\r\nHost: x\r\n";
  std::string many_lines;
  for (int i = 0; i < 101; ++i)
    many_lines += "A: b\r\n";
  const struct {
    std::string head;
    int status;
    bool closed;
    const char* reason;
  } cases[] = {
      {"GET /style.css" + host, 200, false, "OK"},
      {"GET /style.css" + host + "Range: bytes=0-1\r\n", 206, false, "Partial Content"},
      {"GET /style.css" + host + "Range: bytes=999999-\r\n", 416, false, "Range Not Satisfiable"},
      {"GET /no-such.html" + host, 404, false, "Not Found"},
      {"GET /400.html" + host, 400, false, "Bad Request"},
      {"GET /404.html" + host, 404, false, "Not Found"},
      {"GET /501.html" + host, 501, false, "Not Implemented"},
      {"PUT /style.css" + host + "Content-Length: 0\r\n", 405, false, "Method Not Allowed"},
      {"GET style.css" + host, 400, false, "Bad Request"},
      {"GET /style.css" + host + "Expect: something\r\n", 417, true, "Expectation Failed"},
      {"POST /style.css" + host + "Content-Length: 2097152\r\n", 413, true, "Content Too Large"},
      {"GET /style.css" + host + many_lines, 431, true, "Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const exchange x = send_raw(e.s, c.head + "\r\n", 1, c.closed);
    ASSERT_EQ(x.responses.size(), 1u);
    EXPECT_EQ(x.responses[0].status, c.status);
    EXPECT_EQ(x.responses[0].reason, c.reason);
  }
}

}  // namespace
