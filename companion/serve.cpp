// serve: the image served over HTTP, every lookup through the read-side library as on the device.
#include "serve.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "companion.h"
#include "explain.h"
#include "kuv_web_reader.h"
#include "platform.h"
#include "printable.h"
#include "system.h"

namespace {

// Workers for connections: a browser keeps six open, the benchmark sixteen, and an idle
// keep-alive connection holds its worker until it times out.
constexpr std::size_t WORKERS = 32;
// Short, so that stopping (which waits for every connection) is quick.
constexpr time_t KEEP_ALIVE_SECONDS = 1;
constexpr std::size_t KEEP_ALIVE_REQUESTS = 1000;
// Past this an image cannot be valid: every offset in it is 32-bit.
constexpr std::uint64_t MAX_IMAGE_SIZE = 0xFFFFFFFFull + 8;
// Sample regions are small pages' worth of text.
constexpr std::uint64_t MAX_FILL_SIZE = 1 << 20;

// The memory of an image that is no longer served, kept for the next one: touching fresh memory
// costs a large image more than reading it does (a 64 MiB image took 53 ms of page faults on
// top of 41 ms of reading and 12 ms of summing).
struct spare_memory {
  std::mutex mutex;
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t capacity = 0;
};

// One version of the image, read whole into memory, checked and never changed afterwards.
struct loaded_image {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t capacity = 0;
  kwr_image img{};
};
using image_ptr = std::shared_ptr<const loaded_image>;

// Memory for n bytes: the spare when it is large enough, else new. Null when there is no room.
std::unique_ptr<unsigned char[]> memory_for(spare_memory& spare, std::size_t n,
                                            std::size_t* capacity) {
  {
    const std::lock_guard<std::mutex> lock(spare.mutex);
    if (spare.bytes && spare.capacity >= n) {
      *capacity = spare.capacity;
      spare.capacity = 0;
      return std::move(spare.bytes);
    }
  }
  *capacity = n;
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[n > 0 ? n : 1]);
}

// Shares an image out; when the last user lets it go, its memory becomes the spare.
image_ptr share(std::unique_ptr<loaded_image> image, const std::shared_ptr<spare_memory>& spare) {
  return std::shared_ptr<loaded_image>(image.release(), [spare](loaded_image* done) {
    {
      const std::lock_guard<std::mutex> lock(spare->mutex);
      if (done->capacity > spare->capacity) {
        spare->bytes = std::move(done->bytes);
        spare->capacity = done->capacity;
      }
    }
    delete done;
  });
}

struct load_result {
  image_ptr image;
  file_stamp stamp;     // of the file that was read, or of what the path named
  std::string error;    // empty when image is set
  bool settled = true;  // false when the file could not be read (yet): try again next time
};

struct server_state {
  std::string image_path;
  std::string data_dir;  // empty when no data folder is known
  std::string fill_dir;  // empty without --fill
  std::mutex mutex;      // guards image and tried
  image_ptr image;
  file_stamp tried;         // the file behind `image`, or the last one refused
  file_stamp reported;      // the last file whose failure the log told
  std::mutex reload_mutex;  // one reload at a time; requests that need it wait for it
  std::mutex log_mutex;
  std::shared_ptr<spare_memory> spare = std::make_shared<spare_memory>();
};

// What the request's handler hands to its log line (the bytes of the body, a note); the
// logger runs on the same thread right after the response is written.
thread_local std::string request_note;
thread_local std::size_t request_bytes = 0;

void log_line(server_state& state, const std::string& line) {
  const std::lock_guard<std::mutex> lock(state.log_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string fault_of(kwr_result r, std::uint64_t fault_offset) {
  return std::string(kwr_result_text(r)) + " at offset " + std::to_string(fault_offset);
}

// Reads the image through one open file, then checks that copy and nothing else: the file
// may be replaced or rewritten while it is read, and only the bytes checked are served.
load_result load_image(const std::string& path, const std::shared_ptr<spare_memory>& spare) {
  load_result r;
  std::uint64_t size = 0;
  const os_handle file = open_input(path, &size);
  if (file == NO_HANDLE) {
    r.stamp = stamp_of_path(path);
    r.error = "cannot be opened as a file";
    r.settled = false;
    return r;
  }
  r.stamp = stamp_of_handle(file);
  auto loaded = std::make_unique<loaded_image>();
  // Larger than that cannot be valid (every offset in an image is 32-bit), and is not read.
  if (size <= MAX_IMAGE_SIZE) {
    loaded->bytes = memory_for(*spare, static_cast<std::size_t>(size), &loaded->capacity);
  }
  const bool read = loaded->bytes && (size == 0 || read_at(file, 0, loaded->bytes.get(),
                                                           static_cast<std::size_t>(size)));
  close_handle(file);
  if (!read) {
    r.error = size > MAX_IMAGE_SIZE ? "larger than any image can be"
              : !loaded->bytes      ? "too large to hold in memory"
                                    : "reading it failed";
    r.settled = size > MAX_IMAGE_SIZE;
    return r;
  }
  std::uint64_t fault = 0;
  kwr_result k = kwr_open_memory(&loaded->img, loaded->bytes.get(), size, &fault);
  if (k == KWR_OK) k = kwr_verify(&loaded->img, nullptr, 0, &fault);
  if (k != KWR_OK) {
    r.error = fault_of(k, fault);
    return r;
  }
  r.image = share(std::move(loaded), spare);
  return r;
}

std::string image_summary(const loaded_image& image) {
  return std::to_string(kwr_count(&image.img)) +
         " files, CRC:" + std::to_string(static_cast<std::int32_t>(kwr_checksum(&image.img)));
}

// The image to answer a request from: the one in memory, unless the file was replaced since
// it was read. A replaced file is read and checked before the request goes on, so the first
// request after a rebuild gets the new image; one that fails its checks is logged once and the
// last good image goes on being served.
image_ptr current_image(server_state& state) {
  const file_stamp now = stamp_of_path(state.image_path);
  {
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (now == state.tried) return state.image;
  }
  const std::lock_guard<std::mutex> reload(state.reload_mutex);
  {
    // Another request may have read this very file while this one waited.
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (now == state.tried) return state.image;
  }
  load_result r = load_image(state.image_path, state.spare);
  const std::string shown = printable_name(state.image_path);
  image_ptr image;
  bool tell = true;
  {
    const std::lock_guard<std::mutex> lock(state.mutex);
    // A file that could not be opened or read (missing for now, or still held by the builder
    // on Windows) is tried again at the next request, and told about once.
    if (r.settled) state.tried = r.stamp;
    if (r.image) {
      state.image = r.image;
    } else {
      tell = !(r.stamp == state.reported);
      state.reported = r.stamp;
    }
    image = state.image;
  }
  if (r.image) {
    log_line(state, "reloaded " + shown + ": " + image_summary(*r.image));
  } else if (tell) {
    log_line(state, shown + " changed: " + r.error + "; still serving the last good image");
  }
  return image;
}

// A stored name the builder could have made: parts of plain names, nothing that climbs out of
// the folder it is joined to.
bool plain_name(const std::string& name) {
  if (name.size() < 2 || name[0] != '/') return false;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = name.find('/', start);
    const std::string part = name.substr(start, end == std::string::npos ? end : end - start);
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string("\\:\0", 3)) != std::string::npos) {
      return false;
    }
    if (end == std::string::npos) return true;
    start = end + 1;
  }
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

// The sample region for a page, from the fill folder; false when there is none for it.
bool read_fill(const std::string& fill_dir, const std::string& name, std::string* text) {
  if (!plain_name(name)) return false;
  std::uint64_t size = 0;
  const os_handle file = open_input(fill_dir + name, &size);
  if (file == NO_HANDLE) return false;
  bool ok = size <= MAX_FILL_SIZE;
  if (ok) {
    text->resize(static_cast<std::size_t>(size));
    ok = size == 0 || read_at(file, 0, text->data(), text->size());
  }
  close_handle(file);
  return ok;
}

// Hands `length` bytes at `data`, kept alive by `owner`, to the response as they are. Through
// a content provider rather than a body, because the library compresses a body on its way out
// when the client accepts that; the device sends what was packed, and so does this.
void send(httplib::Response& res, std::shared_ptr<const void> owner, const char* data,
          std::size_t length, const char* type) {
  request_bytes = length;
  if (length == 0) {
    res.set_content("", type);
    return;
  }
  res.set_content_provider(
      length, type,
      [owner = std::move(owner), data](std::size_t offset, std::size_t n, httplib::DataSink& sink) {
        return sink.write(data + offset, n);
      });
}

void send_text(httplib::Response& res, std::string text, const char* type) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  send(res, owner, owner->data(), owner->size(), type);
}

void not_found(const server_state& state, const std::string& name, httplib::Response& res) {
  std::string reason;
  if (!state.data_dir.empty()) {
    reason = plain_name(name) ? why_not_packed(state.data_dir, name)
                              : std::string("not a name the builder stores");
  }
  std::string text = printable_name(name) + " is not in the image";
  if (!reason.empty()) text += ": " + reason;
  res.status = 404;
  send_text(res,
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404 Not Found</title>"
            "</head><body><h1>404 Not Found</h1><p>" +
                html_escaped(text) + ".</p></body></html>\n",
            "text/html; charset=utf-8");
  request_note = reason;
}

void serve_file(server_state& state, const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.path == "/" ? "/index.html" : req.path;
  res.set_header("Cache-Control", "no-store");
  const image_ptr image = current_image(state);
  kwr_file f;
  if (kwr_find(&image->img, name.data(), name.size(), &f, nullptr) != KWR_OK) {
    not_found(state, name, res);
    return;
  }
  const char* type = kwr_mime_type(f.type);
  std::string fill;
  if (!state.fill_dir.empty() && read_fill(state.fill_dir, name, &fill)) {
    if (f.dyn_length == 0) {
      request_note = "no dynamic region to fill";
    } else {
      kwr_parts parts;
      kwr_split(&f, &parts);
      std::string body;
      body.reserve(parts.before.length + fill.size() + parts.after.length);
      body.append(reinterpret_cast<const char*>(parts.before.data), parts.before.length);
      body += fill;
      body.append(reinterpret_cast<const char*>(parts.after.data), parts.after.length);
      send_text(res, std::move(body), type);
      request_note = "region filled from " + printable_name(state.fill_dir + name);
      return;
    }
  }
  // Straight from the image in memory, which the response keeps alive until it is sent.
  send(res, image, reinterpret_cast<const char*>(f.data), f.length, type);
}

// Everything is answered here, before the library's own routing: GET and HEAD of any name.
httplib::Server::HandlerResponse route(server_state& state, const httplib::Request& req,
                                       httplib::Response& res) {
  if (req.method == "GET" || req.method == "HEAD") {
    serve_file(state, req, res);
  } else {
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    send_text(res, "only GET and HEAD\n", "text/plain");
  }
  return httplib::Server::HandlerResponse::Handled;
}

void log_request(server_state& state, const httplib::Request& req, const httplib::Response& res) {
  const std::size_t bytes = req.method == "HEAD" ? 0 : request_bytes;
  request_bytes = 0;
  std::string line = printable_name(req.method) + " " + printable_name(req.path) + " " +
                     std::to_string(res.status) + " " + std::to_string(bytes);
  if (!request_note.empty()) line += " (" + request_note + ")";
  request_note.clear();
  log_line(state, line);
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

}  // namespace

int run_serve(const serve_options& options) {
  server_state state;
  state.image_path = options.image;
  state.data_dir = options.data.empty() ? default_data_dir(options.image) : options.data;
  state.fill_dir = options.fill;
  load_result first = load_image(options.image, state.spare);
  if (!first.image) {
    return fail(printable_name(options.image), first.error);
  }
  state.image = first.image;
  state.tried = first.stamp;

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };
  server.set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
  server.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
  // Responses are small and written at once: waiting to fill a segment only adds latency.
  server.set_tcp_nodelay(true);
  server.set_socket_options(
      [](socket_t sock) { set_listen_options(static_cast<std::intptr_t>(sock)); });
  server.set_pre_routing_handler([&state](const httplib::Request& req, httplib::Response& res) {
    return route(state, req, res);
  });
  server.set_logger([&state](const httplib::Request& req, const httplib::Response& res) {
    log_request(state, req, res);
  });
  const int port = options.port == 0 ? server.bind_to_any_port(options.bind)
                   : server.bind_to_port(options.bind, options.port) ? options.port
                                                                     : -1;
  if (port < 0) {
    std::fprintf(stderr, "kuv_web: cannot listen on %s\n",
                 printable_name(url_of(options.bind, options.port)).c_str());
    return STATUS_FAILED;
  }
  log_line(state, "serving " + printable_name(options.image) + " at " + url_of(options.bind, port));
  std::string details = image_summary(*first.image);
  if (!state.data_dir.empty())
    details += "; missing names explained from " + printable_name(state.data_dir);
  if (!state.fill_dir.empty())
    details += "; dynamic regions filled from " + printable_name(state.fill_dir);
  log_line(state, details + "; Ctrl-C stops");

  // The signals are caught before the first thread starts, so that every thread leaves them
  // to this one.
  stop_signals_catch();
  std::atomic<bool> listening_ended{false};
  bool listened = true;
  std::thread listener([&] {
    listened = server.listen_after_bind();
    listening_ended = true;
    stop_signals_wake();
  });
  stop_signals_wait();
  // A stop before the server has started listening would be lost.
  while (!server.is_running() && !listening_ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.stop();
  listener.join();
  stop_signals_release();
  if (!listened) {
    std::fprintf(stderr, "kuv_web: the server stopped accepting connections\n");
    return STATUS_FAILED;
  }
  log_line(state, "stopped");
  return STATUS_OK;
}
