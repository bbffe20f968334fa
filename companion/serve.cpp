// serve: the image served over HTTP, every lookup through the read-side library as on the device.
// An event loop (Boost.Asio) on each of up to eight threads, one per core, each connection on
// one of them; requests are parsed with Boost.Beast's parser and answered here, ranges and all.
#include "serve.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "content_rules.h"
#include "exit_status.h"
#include "explain.h"
#include "files.h"
#include "image_file.h"
#include "messages.h"
#include "printable.h"
#include "serve_image.h"
#include "server.h"
#include "text.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;
// Every wait hands back its error code instead of throwing.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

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
// A response goes out in pieces of this size, each with its own deadline.
constexpr std::size_t WRITE_PIECE = std::size_t{256} << 10;
// A body of the image this large goes from the image's memory file to the socket in the kernel
// (where the system can), without a copy through serve; smaller ones cost less as writes.
constexpr std::uint64_t SEND_FILE_MIN = std::uint64_t{64} << 10;
// Sample regions are small pages' worth of text.
constexpr std::uint64_t MAX_FILL_SIZE = 1 << 20;
// Versions of the image kept for the responses still being sent from them, besides the current
// one: a connection still reading an older one is closed. With the memory of one more kept for
// the next reload, that is three images' worth at most.
constexpr std::uint64_t OLD_VERSIONS_KEPT = 1;

// A response being sent from a version of the image, which it keeps in memory until it is done.
struct image_reader {
  std::uint64_t version = 0;
  beast::tcp_stream* stream = nullptr;
  bool closed = false;       // closed for holding a version no longer kept
  std::uint64_t serial = 0;  // which listing it is, as another may take its place in memory
};

// The page last filled for a name: shared by every response that sends it, for as long as the
// image and the fill text it was made from are the ones served.
struct filled_page {
  std::weak_ptr<const loaded_image> image;
  std::string fill;
  std::weak_ptr<const std::string> page;
};

struct server_state {
  std::string image_path;
  std::string shown_image;  // as messages print it
  std::string data_dir;     // empty when no data folder is known
  std::string fill_dir;     // empty without --fill
  // The image and when it is read again, the same for every thread: a request takes the image
  // under the lock, and a reload happens under it, once, before any thread serves the new one.
  std::mutex image_lock;
  image_source source;
  std::shared_ptr<spare_memory> spare = std::make_shared<spare_memory>();
  std::atomic<std::size_t> connections{0};
  // Under image_lock too: the version, the responses being sent, the filled pages.
  std::uint64_t version = 1;  // of the image served, counted from 1 by its reloads
  std::list<image_reader*> readers;
  std::uint64_t readers_listed = 0;
  std::map<std::string, filled_page> filled;
};

// Closes the connection of a reader that holds a version no longer kept, on the loop that
// serves it (a stream is used on its own thread only). By then the reader may be gone, or
// another listed in its place: only the same listing is closed. Called under image_lock.
void close_reader(server_state& state, const image_reader& reader) {
  const image_reader* at = &reader;
  const std::uint64_t serial = reader.serial;
  asio::post(reader.stream->get_executor(), [&state, at, serial] {
    const std::lock_guard<std::mutex> held(state.image_lock);
    for (image_reader* r : state.readers) {
      if (r == at && r->serial == serial) {
        r->stream->cancel();
        return;
      }
    }
  });
}

// A response's reader, listed while it is sent; unlisting tells whether it was closed.
std::list<image_reader*>::iterator list_reader(server_state& state, image_reader& reader) {
  const std::lock_guard<std::mutex> held(state.image_lock);
  reader.serial = ++state.readers_listed;
  return state.readers.insert(state.readers.end(), &reader);
}

bool unlist_reader(server_state& state, std::list<image_reader*>::iterator listed) {
  const std::lock_guard<std::mutex> held(state.image_lock);
  const bool closed = (*listed)->closed;
  state.readers.erase(listed);
  return closed;
}

// Requests are logged on standard output, everything else goes to standard error; one write a
// line, so that the lines of two threads never run into each other.
void log_request(const std::string& line) {
  const std::string whole = line + '\n';
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

void tell(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The image to answer a request from: the one in memory, unless the file was replaced since it
// was read. A replaced file is read and checked before the request goes on, so the first
// request after a rebuild gets the new image.
image_ptr current_image(server_state& state, std::uint64_t* version) {
  const file_stamp now = stamp_of_path(state.image_path);
  std::string message;
  image_ptr image;
  {
    const std::lock_guard<std::mutex> held(state.image_lock);
    const image_ptr before = state.source.image;
    message = refresh_image(
        state.source, now, [&state] { return load_image(state.image_path, state.spare); },
        state.shown_image);
    if (state.source.image != before) {
      ++state.version;
      // A client still reading a version that is no longer kept is closed: each one it held
      // would otherwise stay in memory for as long as it reads.
      for (image_reader* reader : state.readers) {
        if (reader->version != 0 && !reader->closed &&
            reader->version + OLD_VERSIONS_KEPT < state.version) {
          reader->closed = true;
          close_reader(state, *reader);
        }
      }
    }
    image = state.source.image;
    *version = state.version;
  }
  if (!message.empty()) tell(message);
  return image;
}

std::string trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` is `lower` (in lower case) in any case, as HTTP's tokens compare.
bool equal_ignoring_case(const std::string& text, const std::string& lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return lower_ascii(a) == b; });
}

// Whether `text` starts with `lower` in any case.
bool starts_ignoring_case(const std::string& text, const std::string& lower) {
  return text.size() >= lower.size() && equal_ignoring_case(text.substr(0, lower.size()), lower);
}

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
  void on_header_impl(error_code& ec) override {
    refusal = framing_fault();
    if (!refusal.empty() || expect_other) ec = http::error::bad_value;
  }
  // A request whose framing this server and another one on its way could read differently is
  // refused: that is how a second request is smuggled inside the first one's body.
  std::string framing_fault() const {
    if (hosts > 1) return "more than one Host line";
    if (hosts == 0 && version >= 11) return "no Host line";
    if (codings.empty()) return "";
    if (version < 11) return "Transfer-Encoding in an HTTP/1.0 request";
    const std::size_t comma = codings.rfind(',');
    const std::string last = trimmed(codings.substr(comma == std::string::npos ? 0 : comma + 1));
    if (!equal_ignoring_case(last, "chunked"))
      return "Transfer-Encoding that does not end in chunked";
    return "";
  }
  void on_request_impl(http::verb, beast::string_view method_text, beast::string_view target_text,
                       int v, error_code&) override {
    method.assign(method_text.data(), method_text.size());
    target.assign(target_text.data(), target_text.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field name, beast::string_view, beast::string_view value,
                     error_code& ec) override {
    if (++lines > MAX_HEADER_LINES) {
      ec = http::error::header_limit;
      return;
    }
    if (name == http::field::range) {
      ++ranges;
      range.assign(value.data(), value.size());
    }
    if (name == http::field::if_range) if_range = true;
    if (name == http::field::host) ++hosts;
    if (name == http::field::transfer_encoding) {
      if (!codings.empty()) codings += ',';
      codings.append(value.data(), value.size());
      // An empty line still names the field: it is no chunked ending.
      if (value.empty()) codings += ' ';
    }
    if (name == http::field::expect) {
      expect = true;
      if (!equal_ignoring_case(std::string(value.data(), value.size()), "100-continue"))
        expect_other = true;
    }
  }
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
  int status = 200;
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

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "";
  }
}

void set_text(response& r, std::string text, const char* type) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  r.data = owner->data();
  r.length = owner->size();
  r.owner = std::move(owner);
  r.type = type;
}

// An answer of our own (an error), as plain text.
response plain(int status, const std::string& text) {
  response r;
  r.status = status;
  set_text(r, text + "\n", "text/plain; charset=utf-8");
  return r;
}

// The head of a response as it goes on the wire.
std::string head_of(const response& r, int version) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_phrase(r.status) +
                     "\r\nContent-Type: " + r.type +
                     "\r\nContent-Length: " + std::to_string(r.length) +
                     "\r\nX-Content-Type-Options: nosniff\r\n" + r.fields;
  if (r.close) {
    head += "Connection: close\r\n";
  } else if (version == 10) {
    head += "Connection: keep-alive\r\n";
  }
  return head + "\r\n";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path a request target names, its %XX decoded and its query left off: "/a b.html" from
// "/a%20b.html?x=1", or from "http://host/a%20b.html". False for anything else.
bool path_of(const std::string& target, std::string* path) {
  std::size_t start = 0;
  // The scheme, like the host, is in any case.
  if (starts_ignoring_case(target, "http://") || starts_ignoring_case(target, "https://")) {
    start = target.find('/', target.find("//") + 2);
    if (start == std::string::npos) {
      *path = "/";
      return true;
    }
  }
  if (start >= target.size() || target[start] != '/') return false;
  const std::size_t end = std::min(target.find('?', start), target.find('#', start));
  path->clear();
  for (std::size_t i = start; i < end && i < target.size(); ++i) {
    if (target[i] != '%') {
      *path += target[i];
      continue;
    }
    const int high = i + 2 < target.size() ? hex_digit(target[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit(target[i + 2]) : -1;
    if (low < 0) return false;
    *path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string html_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The sample region for a page, from the fill folder: true with the text when there is one. A
// note tells why one that is there is not used.
bool read_fill(const server_state& state, const std::string& name, std::string* text,
               std::string* note) {
  if (state.fill_dir.empty() || !plain_stored_name(name)) return false;
  const std::string path = state.fill_dir + name;
  std::uint64_t size = 0;
  const os_handle file = open_input(path, &size);
  if (file == NO_HANDLE) {
    if (stamp_of_path(path).exists) *note = printable_name(path) + " is not a file; not used";
    return false;
  }
  bool ok = size <= MAX_FILL_SIZE;
  if (!ok) {
    *note = printable_name(path) + " is larger than " + std::to_string(MAX_FILL_SIZE >> 20) +
            " MiB; not used";
  } else {
    text->resize(static_cast<std::size_t>(size));
    ok = size == 0 || read_at(file, 0, text->data(), text->size());
    if (!ok) *note = printable_name(path) + " cannot be read; not used";
  }
  close_handle(file);
  return ok;
}

// A decimal number as a Range header has it; one too large for 64 bits is the largest.
bool range_number(const std::string& text, std::uint64_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (ec == std::errc::result_out_of_range) *value = UINT64_MAX;
  return true;
}

// Applies a Range header to a body of r.length bytes. Only a single range is answered with
// 206; several ranges, or a header that does not parse, get the whole body with 200 (as if
// there were no Range), which is never more than the file.
void apply_range(response& r, const std::string& header) {
  const std::string value = trimmed(header);
  // The unit is a token, which compares in any case.
  if (!starts_ignoring_case(value, "bytes=")) return;
  const std::string set = trimmed(value.substr(6));
  if (set.find(',') != std::string::npos) return;
  const std::size_t dash = set.find('-');
  if (dash == std::string::npos) return;
  const std::string first_text = trimmed(set.substr(0, dash));
  const std::string last_text = trimmed(set.substr(dash + 1));
  std::uint64_t first = 0;
  std::uint64_t last = UINT64_MAX;
  if (first_text.empty()) {
    // The last n bytes (the whole body when it is shorter); none of no bytes.
    std::uint64_t n = 0;
    if (!range_number(last_text, &n)) return;
    first = n == 0 ? UINT64_MAX : n < r.length ? r.length - n : 0;
  } else {
    if (!range_number(first_text, &first)) return;
    if (!last_text.empty() && (!range_number(last_text, &last) || last < first)) return;
  }
  if (first >= r.length) {
    r.status = 416;
    r.fields += "Content-Range: bytes */" + std::to_string(r.length) + "\r\n";
    set_text(r, "range not satisfiable\n", "text/plain; charset=utf-8");
    return;
  }
  last = std::min(last, r.length - 1);
  r.fields += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
              std::to_string(r.length) + "\r\n";
  r.status = 206;
  r.data += first;
  r.length = last - first + 1;
}

void not_found(const server_state& state, const std::string& name, response& r) {
  std::string reason;
  if (!state.data_dir.empty()) {
    reason = plain_stored_name(name) ? why_not_packed(state.data_dir, name)
                                     : std::string("not a name the builder stores");
  }
  std::string text = printable_name(name) + " is not in the image";
  if (!reason.empty()) text += ": " + reason;
  r.status = 404;
  set_text(r,
           "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404 Not Found</title>"
           "</head><body><h1>404 Not Found</h1><p>" +
               html_escaped(text) + ".</p></body></html>\n",
           "text/html; charset=utf-8");
  r.note = reason;
}

// The page `f` of `image` with its region replaced by `fill`: the one already made when the
// image and the text are the same, else made now and kept for the next responses.
std::shared_ptr<const std::string> filled_page_of(server_state& state, const image_ptr& image,
                                                  const std::string& name, const served_file& f,
                                                  const std::string& fill) {
  const std::lock_guard<std::mutex> held(state.image_lock);
  filled_page& kept = state.filled[name];
  std::shared_ptr<const std::string> page = kept.page.lock();
  if (page && kept.image.lock() == image && kept.fill == fill) return page;
  const kwr_parts& parts = f.parts;
  auto body = std::make_shared<std::string>();
  body->reserve(parts.before.length + fill.size() + parts.after.length);
  body->append(reinterpret_cast<const char*>(parts.before.data), parts.before.length);
  *body += fill;
  body->append(reinterpret_cast<const char*>(parts.after.data), parts.after.length);
  kept.image = image;
  kept.fill = fill;
  kept.page = body;
  return body;
}

// A file of the image, as the device sends it: the type the image gives it (no charset), the
// bytes as packed (never compressed), or with its region filled from --fill.
void serve_file(server_state& state, const request_parser& req, const std::string& path,
                response& r) {
  // A folder's page is its index.html, as on the device: "/" and "/docs/" alike.
  const std::string name = path.back() == '/' ? path + "index.html" : path;
  r.fields = "Cache-Control: no-store\r\n";
  std::uint64_t version = 0;
  const image_ptr image = current_image(state, &version);
  served_file f;
  if (!find_file(*image, name, &f)) {
    not_found(state, name, r);
    return;
  }
  r.type = kwr_mime_type(f.file.type);
  std::string fill;
  if (read_fill(state, name, &fill, &r.note)) {
    if (f.file.dyn_length == 0) {
      r.note = "no dynamic region to fill";
    } else {
      const std::shared_ptr<const std::string> page = filled_page_of(state, image, name, f, fill);
      r.owner = page;
      // Made from this version, and as large: it is let go of with it.
      r.version = state.version;
      r.data = page->data();
      r.length = page->size();
      r.note = "region filled from " + printable_name(state.fill_dir + name);
    }
  }
  if (!r.owner) {
    // Straight from the image in memory, which the response keeps alive until it is sent.
    r.owner = image;
    r.image = image.get();
    r.version = version;
    r.data = reinterpret_cast<const char*>(f.file.data);
    r.length = f.file.length;
  }
  // The device's web server answers its own error pages with their status, whoever asks.
  const int error_status = device_error_status(name);
  if (error_status != 0) {
    r.status = error_status;
    return;
  }
  r.fields += "Accept-Ranges: bytes\r\n";
  // A Range goes with GET only; one made conditional on a validator never matches, as no
  // response carries one.
  if (req.method == "GET" && req.ranges == 1 && !req.if_range) apply_range(r, req.range);
}

response answer(server_state& state, const request_parser& req) {
  response r;
  std::string path;
  if (req.method != "GET" && req.method != "HEAD") {
    r = plain(405, "only GET and HEAD");
    r.fields = "Allow: GET, HEAD\r\n";
  } else if (!path_of(req.target, &path)) {
    r = plain(400, "not a path");
  } else {
    serve_file(state, req, path, r);
  }
  r.head_only = req.method == "HEAD";
  return r;
}

// The answer to a request that could not be read whole, or false when none is owed: the client
// went away, or sent nothing whole before the deadline (the connection is closed then).
bool answer_to_fault(const error_code& ec, const request_parser& req, response* r) {
  if (!req.refusal.empty()) {
    *r = plain(400, "request refused: " + req.refusal);
    r->note = req.refusal;
  } else if (req.expect_other) {
    *r = plain(417, "only 100-continue can be expected");
    r->note = "expectation not met";
  } else if (ec == http::error::body_limit && req.expect) {
    // A client that waits for 100 Continue learns not to send the body at all.
    *r = plain(417, "request body too large");
    r->note = "body too large";
  } else if (ec == http::error::header_limit) {
    *r = plain(431, "request head too large: at most " + std::to_string(MAX_HEADER_LINES) +
                        " header lines and " + std::to_string(MAX_HEAD_BYTES / 1024) + " KiB");
    r->note = "head too large";
  } else if (ec == http::error::body_limit) {
    *r = plain(413, "request body too large");
    r->note = "body too large";
  } else if (ec.category() == make_error_code(http::error::bad_target).category() &&
             ec != http::error::end_of_stream && ec != http::error::partial_message) {
    *r = plain(400, "not an HTTP request");
    r->note = printable_name(ec.message());
  } else {
    return false;
  }
  r->close = true;
  return true;
}

// Reads one request: its head within the limits, its body dropped as it comes, the bytes after
// it left in `buffer` for the next request. The parser looks at a head only once it is whole, so
// its lines are also counted while it arrives.
asio::awaitable<error_code> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                         request_parser& req) {
  // Line ends the parser has taken while the head is not whole yet.
  std::size_t taken_lines = 0;
  bool continued = false;
  for (;;) {
    error_code ec;
    while (buffer.size() > 0 && !req.is_done()) {
      const char* at = static_cast<const char*>(buffer.cdata().data());
      const std::size_t used = req.put(buffer.data(), ec);
      if (!req.is_header_done())
        taken_lines += static_cast<std::size_t>(std::count(at, at + used, '\n'));
      buffer.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) co_return ec;
      if (used == 0) break;
    }
    if (req.is_done()) co_return ec;
    if (req.is_header_done() && req.expect && !continued) {
      // The client waits for leave to send its body (an HTTP/1.0 one may not be asked to).
      continued = true;
      if (req.version >= 11) {
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        const auto [write_ec, written] =
            co_await asio::async_write(stream, asio::buffer(go_on), use_tuple);
        if (write_ec) co_return write_ec;
      }
    }
    if (!req.is_header_done()) {
      const char* head = static_cast<const char*>(buffer.cdata().data());
      const auto lines =
          taken_lines + static_cast<std::size_t>(std::count(head, head + buffer.size(), '\n'));
      // The request line, then the header lines.
      if (lines > MAX_HEADER_LINES + 1) co_return http::error::header_limit;
    }
    const std::size_t room = std::min(MAX_BUFFERED - buffer.size(), READ_PIECE);
    if (room == 0) co_return http::error::buffer_overflow;
    const auto [read_ec, n] = co_await stream.async_read_some(buffer.prepare(room), use_tuple);
    buffer.commit(n);
    if (read_ec == asio::error::eof) {
      co_return req.got_some() || buffer.size() > 0 ? error_code(http::error::partial_message)
                                                    : error_code(http::error::end_of_stream);
    }
    if (read_ec) co_return read_ec;
  }
}

// Sends bytes [sent, length) of a body that lies in the image's memory file from the file, in
// the kernel, each piece with its deadline; adds what went out to *sent. False when the system
// cannot send from the file (the rest then goes out by writes); *failed when the client is gone
// or took nothing for WRITE_DEADLINE.
asio::awaitable<bool> send_from_image_file(beast::tcp_stream& stream, const response& r,
                                           std::uint64_t length, std::uint64_t* sent,
                                           bool* failed) {
  tcp::socket& socket = stream.socket();
  error_code ec;
  socket.native_non_blocking(true, ec);
  if (ec) co_return false;
  const auto file = static_cast<std::intptr_t>(r.image->memory->file);
  const auto base = static_cast<std::uint64_t>(reinterpret_cast<const unsigned char*>(r.data) -
                                               r.image->memory->data);
  r.image->sent_from_file = true;
  asio::steady_timer deadline(socket.get_executor());
  while (*sent < length) {
    bool unsupported = false;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - *sent, WRITE_PIECE));
    const std::int64_t got = send_file_part(static_cast<std::intptr_t>(socket.native_handle()),
                                            file, base + *sent, n, &unsupported);
    if (got > 0) {
      *sent += static_cast<std::uint64_t>(got);
      continue;
    }
    if (got < 0) {
      if (unsupported && *sent == 0) co_return false;
      *failed = true;
      co_return true;
    }
    // The socket is full: wait until it takes more, or give up at the deadline.
    deadline.expires_after(WRITE_DEADLINE);
    deadline.async_wait([&socket](const error_code& e) {
      if (!e) socket.cancel();
    });
    const auto [wait_ec] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
    deadline.cancel();
    if (wait_ec) {
      *failed = true;
      co_return true;
    }
  }
  co_return true;
}

// Sends a response; the bytes of its body that went out.
asio::awaitable<std::uint64_t> send(beast::tcp_stream& stream, const response& r, int version,
                                    bool* failed) {
  const std::string head = head_of(r, version);
  const std::uint64_t length = r.head_only ? 0 : r.length;
  bool from_file =
      r.image != nullptr && r.image->memory->file != NO_HANDLE && length >= SEND_FILE_MIN;
  std::uint64_t sent = 0;
  bool first = true;
  while (first || sent < length) {
    const std::size_t n =
        from_file ? 0
                  : static_cast<std::size_t>(std::min<std::uint64_t>(length - sent, WRITE_PIECE));
    const std::array<asio::const_buffer, 2> pieces = {
        asio::const_buffer(first ? head.data() : nullptr, first ? head.size() : 0),
        asio::const_buffer(r.data + sent, n)};
    stream.expires_after(WRITE_DEADLINE);
    const auto [ec, written] = co_await asio::async_write(stream, pieces, use_tuple);
    const std::size_t head_part = first ? std::min(written, head.size()) : 0;
    sent += written - head_part;
    first = false;
    if (ec) {
      *failed = true;
      break;
    }
    if (from_file) {
      // The head went out by itself; the body follows from the file, or by writes after all.
      from_file = false;
      if (co_await send_from_image_file(stream, r, length, &sent, failed)) break;
    }
  }
  co_return sent;
}

// Counts a connection for as long as it is served.
struct connection_count {
  std::atomic<std::size_t>& count;
  explicit connection_count(std::atomic<std::size_t>& c) : count(c) { ++count; }
  ~connection_count() { --count; }
  connection_count(const connection_count&) = delete;
  connection_count& operator=(const connection_count&) = delete;
};

// One connection: requests answered one after the other, in order, pipelined or not.
asio::awaitable<void> serve_connection(server_state& state, tcp::socket socket) {
  const connection_count counted(state.connections);
  error_code ignored;
  // Responses are written at once: waiting to fill a segment only adds latency.
  socket.set_option(tcp::no_delay(true), ignored);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer(MAX_BUFFERED);
  for (;;) {
    request_parser req;
    stream.expires_after(REQUEST_DEADLINE);
    const error_code ec = co_await read_request(stream, buffer, req);
    response r;
    if (ec) {
      if (!answer_to_fault(ec, req, &r)) break;
    } else {
      r = answer(state, req);
      r.close = r.close || !req.keep_alive();
    }
    bool failed = false;
    image_reader reader{r.version, &stream};
    const auto listed = list_reader(state, reader);
    const std::uint64_t sent = co_await send(stream, r, req.version, &failed);
    const bool closed = unlist_reader(state, listed);
    std::string line = printable_name(req.method.empty() ? "-" : req.method) + " " +
                       printable_name(req.target.empty() ? "-" : req.target) + " " +
                       std::to_string(r.status) + " " + std::to_string(sent);
    if (failed) {
      r.note +=
          std::string(r.note.empty() ? "" : "; ") +
          (closed ? "closed: still reading an image reloaded twice since" : "the client went away");
    }
    if (!r.note.empty()) line += " (" + r.note + ")";
    log_request(line);
    if (failed || r.close) break;
  }
  // Closed from this side: the client's last request may still be arriving, and closing on
  // unread bytes would reset the connection, losing the response on its way.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  buffer.clear();
  stream.expires_after(LINGER);
  for (;;) {
    const auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
    if (ec) break;
  }
  stream.socket().close(ignored);
}

// The event loops, one a thread; connections are handed to them in turn.
struct event_loops {
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::size_t next = 0;
  asio::io_context& take() {
    asio::io_context& loop = *loops[next];
    next = (next + 1) % loops.size();
    return loop;
  }
};

// One loop a core, at most eight: past that the loopback and the kernel set the pace.
std::size_t loop_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, 8);
}

asio::awaitable<void> accept_connections(server_state& state, tcp::acceptor& acceptor,
                                         event_loops& loops) {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    // The socket belongs to the loop that serves it, from its first byte to its close.
    asio::io_context& loop = loops.take();
    auto [ec, socket] = co_await acceptor.async_accept(loop, use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors, most likely: the connections waiting are taken as others end.
      pause.expires_after(ACCEPT_PAUSE);
      co_await pause.async_wait(use_tuple);
      continue;
    }
    if (state.connections >= MAX_CONNECTIONS) {
      socket.close(ec);
      continue;
    }
    asio::co_spawn(loop, serve_connection(state, std::move(socket)), asio::detached);
  }
}

// The data folder beside the image's "out" folder, where the builder took it from.
std::string default_data_dir(const std::string& image_path) {
  const std::filesystem::path out = to_path(image_path).parent_path();
  if (out.filename() != "out") return "";
  const std::filesystem::path data = out.parent_path() / "data";
  std::error_code ec;
  return std::filesystem::is_directory(data, ec) ? name_bytes(data) : "";
}

std::string url_of(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

// The system's words for a failure, without the full stop and line end some systems add.
std::string reason_of(const error_code& ec) {
  std::string text = ec.message();
  while (!text.empty() &&
         (text.back() == '.' || text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Opens the listening socket on the first address `host` names; empty, or why it failed.
std::string listen_on(tcp::acceptor& acceptor, const std::string& host, int port) {
  asio::io_context resolving;
  tcp::resolver resolver(resolving);
  error_code ec;
  const tcp::resolver::results_type found = resolver.resolve(
      host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) return ec ? reason_of(ec) : "no such address";
  const tcp::endpoint at = found.begin()->endpoint();
  acceptor.open(at.protocol(), ec);
  if (!ec) {
    set_listen_options(static_cast<std::intptr_t>(acceptor.native_handle()));
    acceptor.bind(at, ec);
  }
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) return "";
  std::string why = reason_of(ec);
  if (ec == asio::error::address_in_use || ec == asio::error::access_denied) {
    why += "; try --port 0";
  }
  return why;
}

// Runs every loop, the first on this thread, until they are stopped. The others have no work
// until a connection comes: a guard keeps them waiting for one.
void run_loops(event_loops& loops) {
  std::vector<std::thread> threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (std::size_t i = 1; i < loops.loops.size(); ++i) {
    asio::io_context& l = *loops.loops[i];
    guards.push_back(asio::make_work_guard(l));
    threads.emplace_back([&l] { l.run(); });
  }
  loops.loops[0]->run();
  for (const auto& l : loops.loops)
    l->stop();
  for (std::thread& t : threads)
    t.join();
}

}  // namespace

int run_serve(const serve_options& options) {
  server_state state;
  state.image_path = options.image;
  state.shown_image = printable_name(options.image);
  state.data_dir = options.data.empty() ? default_data_dir(options.image) : options.data;
  state.fill_dir = options.fill;
  load_result first = load_image(options.image, state.spare);
  if (!first.image) {
    return fail(state.shown_image, first.error);
  }
  state.source.image = first.image;
  state.source.tried = first.stamp;

  // Each connection is a descriptor: as many as the system lets this process have.
  raise_open_files_limit();
  event_loops loops;
  for (std::size_t i = loop_count(); i > 0; --i)
    loops.loops.push_back(std::make_unique<asio::io_context>(1));
  asio::io_context& loop = *loops.loops[0];
  tcp::acceptor acceptor(loop);
  const std::string failed = listen_on(acceptor, options.bind, options.port);
  if (!failed.empty()) {
    tell("kuv_web: cannot listen on " + printable_name(url_of(options.bind, options.port)) + ": " +
         printable_name(failed));
    return STATUS_FAILED;
  }
  const int port = acceptor.local_endpoint().port();
  tell("serving " + state.shown_image + " at " + printable_name(url_of(options.bind, port)));
  std::string details = image_summary(first.image->img);
  first.image.reset();
  if (!state.data_dir.empty())
    details += "; missing names explained from " + printable_name(state.data_dir);
  if (!state.fill_dir.empty())
    details += "; dynamic regions filled from " + printable_name(state.fill_dir);
  tell(details + "; Ctrl-C stops");

  asio::signal_set stop(loop);
  for (const int number : stop_signal_numbers())
    stop.add(number);
  stop.async_wait([&](const error_code&, int) {
    acceptor.close();
    for (const auto& l : loops.loops)
      l->stop();
  });
  asio::co_spawn(loop, accept_connections(state, acceptor, loops), asio::detached);
  run_loops(loops);
  tell("stopped");
  return STATUS_OK;
}

int reserve_port(const std::string& host, int port, std::string* why) {
  asio::io_context resolving;
  tcp::acceptor acceptor(resolving);
  *why = listen_on(acceptor, host, port);
  return why->empty() ? acceptor.local_endpoint().port() : -1;
}

std::string serve_url(const std::string& host, int port) {
  return url_of(host, port);
}
