// serve's HTTP side: the limits a client is held to and why, the request parser's hooks, the
// response and the head it goes out with, the request target's path, Range, and the answers to
// requests that could not be read.
#ifndef KUV_WEB_COMPANION_SERVE_HTTP_H
#define KUV_WEB_COMPANION_SERVE_HTTP_H

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/status.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "serve_image.h"

namespace serving {

namespace beast = boost::beast;
namespace http = beast::http;
using error_code = beast::error_code;

// A request head: at most this many header lines and bytes (the request line included), else
// 431 and the connection is closed. Browsers send about 20 lines and 1 KiB.
constexpr std::size_t MAX_HEADER_LINES = 100;
constexpr std::uint32_t MAX_HEAD_BYTES = 16 * 1024;
// A request body is read and dropped, up to this much; a larger one gets 413 and the connection
// is closed.
constexpr std::uint64_t MAX_BODY_BYTES = 1 << 20;
// Bytes read ahead of the request being answered (pipelined requests wait there), and read at
// most in one go.
constexpr std::size_t MAX_BUFFERED = std::size_t{64} << 10;
constexpr std::size_t READ_PIECE = std::size_t{16} << 10;
// From the moment a request is waited for until it is whole, head and body: a client that
// trickles its request, or keeps an idle connection, is closed after that.
constexpr auto REQUEST_DEADLINE = std::chrono::seconds(10);
// A client that takes no part of a response for that long is closed.
constexpr auto WRITE_DEADLINE = std::chrono::seconds(30);
// How long a closed connection is still read (and what comes dropped) so that its last
// response is not lost to a reset.
constexpr auto LINGER = std::chrono::seconds(1);
// Connections past this many are closed at once; past the process's descriptors, accepting
// pauses instead, and the waiting ones are taken as others end.
constexpr std::size_t MAX_CONNECTIONS = 4000;
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(100);

// What serve keeps of a request head; header lines are counted as they come.
class request_parser final : public http::basic_parser<true> {
 public:
  request_parser() {
    header_limit(MAX_HEAD_BYTES);
    body_limit(MAX_BODY_BYTES);
    // The body is parsed (and dropped) in the same call as the head.
    eager(true);
  }
  std::string method;
  std::string target;
  int version = 11;
  std::size_t lines = 0;
  int ranges = 0;  // Range lines
  std::string range;
  bool if_range = false;
  int hosts = 0;              // Host lines
  std::string codings;        // every Transfer-Encoding line's codings, joined by commas
  bool expect = false;        // an Expect line
  bool expect_other = false;  // one that asks for anything but 100-continue
  // Why the head is refused with 400 (empty while it is not).
  std::string refusal;

 private:
  void on_header_impl(error_code& ec) override;
  // A request whose framing this server and another one on its way could read differently is
  // refused: that is how a second request is smuggled inside the first one's body.
  std::string framing_fault() const;
  void on_request_impl(http::verb, beast::string_view method_text, beast::string_view target_text,
                       int v, error_code&) override {
    method.assign(method_text.data(), method_text.size());
    target.assign(target_text.data(), target_text.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field name, beast::string_view, beast::string_view value,
                     error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  // The body is dropped as it comes.
  std::size_t on_body_impl(beast::string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

// A response: its status and header lines, and the body as bytes kept alive by `owner`.
struct response {
  http::status status = http::status::ok;
  std::string fields;  // header lines beyond the ones every response has, each ending in CRLF
  std::string type;
  std::shared_ptr<const void> owner;
  const loaded_image* image = nullptr;  // the image the body lies in, when it does
  std::uint64_t version = 0;            // of the image `owner` is or was made from, or 0 when none
  const char* data = nullptr;
  std::uint64_t length = 0;
  bool head_only = false;  // HEAD: the header says `length`, no body goes out
  bool close = false;
  std::string note;  // for the log line
};

// Makes `text` the body of `r`, of media type `type`.
void set_text(response& r, std::string text, const char* type);
// An answer of our own (an error), as plain text.
response plain(http::status status, const std::string& text);
// The head of a response as it goes on the wire.
std::string head_of(const response& r, int version);

// The path a request target names, its %XX decoded and its query left off: "/a b.html" from
// "/a%20b.html?x=1", or from "http://host/a%20b.html". False for anything else.
bool path_of(const std::string& target, std::string* path);

// Applies a Range header to a body of r.length bytes. Only a single range is answered with
// 206; several ranges, or a header that does not parse, get the whole body with 200 (as if
// there were no Range), which is never more than the file.
void apply_range(response& r, const std::string& header);

// The answer to a request that could not be read whole, or false when none is owed: the client
// went away, or sent nothing whole before the deadline (the connection is closed then).
bool answer_to_fault(const error_code& ec, const request_parser& req, response* r);

}  // namespace serving

#endif
