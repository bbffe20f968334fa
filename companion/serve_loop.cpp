// serve: the image served over HTTP, every lookup through the read-side library as on the device.
// An event loop (Boost.Asio) on each of up to eight threads, one per core, each connection on
// one of them: here the loops, listening, accepting, and each connection's requests read and
// responses sent; serve_http.cpp holds the HTTP side, serve_site.cpp what to answer.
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
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exit_status.h"
#include "files.h"
#include "image_file.h"
#include "messages.h"
#include "printable.h"
#include "serve_http.h"
#include "serve_image.h"
#include "serve_site.h"
#include "server.h"

namespace serving {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Every wait hands back its error code instead of throwing.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A response goes out in pieces of this size, each with its own deadline.
constexpr std::size_t WRITE_PIECE = std::size_t{256} << 10;
// A body of the image this large goes from the image's memory file to the socket in the kernel
// (where the system can), without a copy through serve; smaller ones cost less as writes.
constexpr std::uint64_t SEND_FILE_MIN = std::uint64_t{64} << 10;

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
                       std::to_string(static_cast<unsigned>(r.status)) + " " + std::to_string(sent);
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

}  // namespace serving

// The entry points are the program's; what they are made of is serve's own.
using namespace serving;

int run_serve(const serve_options& options) {
  server_state state;
  state.image_path = options.image;
  state.shown_image = printable_name(options.image);
  state.data_dir = options.data.empty() ? default_data_dir(options.image) : options.data;
  state.fill_dir = options.fill;
  load_result first = load_image(options.image, state.spare);
  if (!first.image) {
    return fail(options.image, first.error);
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
