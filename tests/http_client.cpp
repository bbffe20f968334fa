// An HTTP/1.1 client for the tests and the benchmark, on Boost.Asio with Boost.Beast's response
// parser; every wait is bounded.
#include "http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>

namespace http_client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;
using parser_type = http::response_parser<http::string_body>;

// Gives blocking calls with a time limit on top of asynchronous socket operations. Each step
// starts one operation whose handler sets a flag, and run_until turns the connection's own
// io_context until that flag is set or the time is up. request builds on open, send and read_one
// and reconnects when needed, while raw callers must call open first, since send and the reads do
// not connect. Bytes received beyond one response wait in the shared buffer for the next read_one.
// crowd stands apart, with one io_context for many sockets.
struct connection_state {
  asio::io_context io{1};
  // Declared after `io`, so it is destroyed before the context it depends on.
  tcp::socket socket{io};
  beast::flat_buffer buffer;
};

connection::connection(std::string h, int p) : host(std::move(h)), port(p) {}
// Defined here, where connection_state is complete: the unique_ptr needs the full type to delete
// it.
connection::~connection() = default;

std::string response::header(const std::string& name) const {
  std::string key;
  // Keys are stored in lower case by response_of, so the name asked for is folded the same way;
  // "Content-Type" finds "content-type".
  for (const char c : name)
    key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const auto it = headers.find(key);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

// Parts of a millisecond are dropped: 1.5 gives 1500 ms, 0.0005 gives 0.
std::chrono::milliseconds ms_of(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// Runs what was started on `s` until `done` or the time is up; then the socket's operations
// are cancelled and their handlers run. False when the time ran out.
bool run_until(connection_state& s, const bool& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + ms_of(seconds);
  // A context that ran out of work in an earlier call stays stopped, and would return at once
  // without running a handler.
  s.io.restart();
  while (!done && std::chrono::steady_clock::now() < end) {
    // One operation may take several handlers, hence the loop. Zero means that the time is up or
    // no work is left.
    if (s.io.run_one_until(end) == 0) break;
  }
  if (done) return true;
  error_code ignored;
  // The pending handler refers to the caller's local variables, so it is cancelled and run to its
  // end here, before the caller returns.
  s.socket.cancel(ignored);
  s.io.restart();
  s.io.run();
  return false;
}

response response_of(parser_type& parser) {
  response r;
  const auto& message = parser.get();
  r.status = static_cast<int>(message.result_int());
  r.reason = std::string(message.reason());
  // A field that occurs more than once keeps its last value. Names and values are copied because
  // the parser's views end with it.
  for (const auto& field : message) {
    std::string name(field.name_string());
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    r.headers[name] = std::string(field.value());
  }
  r.body = message.body();
  return r;
}

std::optional<response> read_one(connection_state& s, bool head, double seconds) {
  parser_type parser;
  // Lifts the parser's default limit on the body, which would turn a large response into an error.
  parser.body_limit(boost::none);
  parser.header_limit(1 << 20);
  // A response to HEAD may announce a length but carries no body; without this the parser would
  // wait for bytes that do not come.
  parser.skip(head);
  bool done = false;
  error_code result;
  http::async_read(s.socket, s.buffer, parser, [&](const error_code& ec, std::size_t) {
    result = ec;
    done = true;
  });
  if (!run_until(s, done, seconds) || result) return std::nullopt;
  return response_of(parser);
}

}  // namespace

// Replaces a connection that is already there. `state` stays set even when connecting fails.
bool open(connection& c, double seconds) {
  c.state = std::make_unique<connection_state>();
  connection_state& s = *c.state;
  error_code ec;
  // Takes a numeric address; a host name is not looked up and gives false.
  const tcp::endpoint at(asio::ip::make_address(c.host, ec), static_cast<unsigned short>(c.port));
  if (ec) return false;
  bool done = false;
  s.socket.async_connect(at, [&](const error_code& e) {
    ec = e;
    done = true;
  });
  return run_until(s, done, seconds) && !ec;
}

bool send(connection& c, const std::string& bytes, double seconds) {
  if (!c.state) return false;
  connection_state& s = *c.state;
  bool done = false;
  error_code result;
  // The buffer refers to `bytes` without copying, so the string must live until the handler has
  // run. Success means the system took the bytes, not that the server read them.
  asio::async_write(s.socket, asio::buffer(bytes), [&](const error_code& ec, std::size_t) {
    result = ec;
    done = true;
  });
  return run_until(s, done, seconds) && !result;
}

std::vector<response> read_responses(connection& c, std::size_t count, double seconds) {
  std::vector<response> got;
  if (!c.state) return got;
  const auto end = std::chrono::steady_clock::now() + ms_of(seconds);
  while (got.size() < count) {
    // One deadline covers all responses: with 5 seconds and a first response after 2, the second
    // has 3 left.
    const double left =
        std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    std::optional<response> r = read_one(*c.state, false, left);
    if (!r) break;
    got.push_back(std::move(*r));
  }
  return got;
}

bool closed_by_server(connection& c, double seconds) {
  if (!c.state) return true;
  connection_state& s = *c.state;
  const auto end = std::chrono::steady_clock::now() + ms_of(seconds);
  char scratch[4096];
  for (;;) {
    bool done = false;
    error_code result;
    s.socket.async_read_some(asio::buffer(scratch), [&](const error_code& ec, std::size_t) {
      result = ec;
      done = true;
    });
    const double left =
        std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !run_until(s, done, left)) return false;
    // End of stream and a reset both count as closed; without an error the bytes are dropped and
    // the loop reads on.
    if (result) return true;
  }
}

std::optional<response> request(connection& c, const std::string& method, const std::string& target,
                                const fields& extra, const std::string& body, double seconds) {
  std::string bytes = method + " " + target + " HTTP/1.1\r\nHost: " + c.host + ":" +
                      std::to_string(c.port) + "\r\n";
  for (const auto& [name, value] : extra)
    bytes.append(name).append(": ").append(value).append("\r\n");
  // An empty POST still states a length of 0, so the server knows that no body follows.
  if (!body.empty() || method == "POST")
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "\r\n" + body;
  // A kept connection the server has closed in the meantime is made again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A failure on a kept connection may just mean it had gone stale, so it is dropped and the
    // request sent again on a new one. A failure on a new connection is final.
    const bool fresh = !c.state;
    if (fresh && !open(c, seconds)) return std::nullopt;
    if (send(c, bytes, seconds)) {
      std::optional<response> r = read_one(*c.state, method == "HEAD", seconds);
      if (r) {
        // Dropped now, so that the next request connects at once instead of failing first on a
        // closed connection.
        if (r->header("connection") == "close") c.state.reset();
        return r;
      }
    }
    c.state.reset();
    if (fresh) break;
  }
  return std::nullopt;
}

std::optional<response> get(connection& c, const std::string& target, const fields& extra) {
  return request(c, "GET", target, extra);
}

crowd_result crowd(const std::string& host, int port, const std::string& target, int count,
                   double seconds) {
  struct one {
    explicit one(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    beast::flat_buffer buffer;
    parser_type parser;
    int state = 0;  // 0 waiting, 1 answered, 2 refused
  };
  asio::io_context io;
  error_code ec;
  const tcp::endpoint at(asio::ip::make_address(host, ec), static_cast<unsigned short>(port));
  const std::string bytes = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  // Held by pointer because the handlers keep references to the entries, which must not move as
  // the vector grows.
  std::vector<std::unique_ptr<one>> all;
  for (int i = 0; i < count; ++i) {
    all.push_back(std::make_unique<one>(io));
    one& o = *all.back();
    o.socket.async_connect(at, [&o, &bytes](const error_code& e) {
      if (e) {
        o.state = 2;
        return;
      }
      asio::async_write(o.socket, asio::buffer(bytes), [&o](const error_code& w, std::size_t) {
        if (w) {
          o.state = 2;
          return;
        }
        http::async_read(o.socket, o.buffer, o.parser, [&o](const error_code& r, std::size_t) {
          // A complete answer with another status, such as 503, counts as refused.
          o.state = !r && o.parser.get().result_int() == 200 ? 1 : 2;
        });
      });
    });
  }
  io.run_for(ms_of(seconds));
  crowd_result result;
  // Counted before the sockets are closed, since closing makes the waiting handlers end with an
  // error and would turn hanging entries into refused ones.
  for (const auto& o : all) {
    if (o->state == 1) ++result.answered;
    if (o->state == 2) ++result.refused;
    if (o->state == 0) ++result.hanging;
  }
  for (const auto& o : all)
    o->socket.close(ec);
  // Lets the handlers of the closed sockets run while the entries they refer to still exist.
  io.restart();
  io.run();
  return result;
}

}  // namespace http_client
