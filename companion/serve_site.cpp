// serve's site: what each request is answered with, looked up through the read-side library in
// the image as it is now, as the device answers it, with the reason a missing name is missing.
#include "serve_site.h"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <filesystem>

#include "content_rules.h"
#include "explain.h"
#include "files.h"
#include "printable.h"
#include "text.h"

namespace serving {

namespace {

namespace asio = boost::asio;

// Sample regions are small pages' worth of text.
constexpr std::uint64_t MAX_FILL_SIZE = 1 << 20;
// Versions of the image kept for the responses still being sent from them, besides the current
// one: a connection still reading an older one is closed. With the memory of one more kept for
// the next reload, that is three images' worth at most.
constexpr std::uint64_t OLD_VERSIONS_KEPT = 1;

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

// The image to answer a request from: the one in memory, unless the file was replaced since it
// was read. A replaced file is read and checked before the request goes on, so the first
// request after a rebuild gets the new image.
image_ptr current_image(server_state& state, std::uint64_t* version) {
  const file_identity now = stamp_of_path(state.image_path);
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

void not_found(const server_state& state, const std::string& name, response& r) {
  std::string reason;
  if (!state.data_dir.empty()) {
    reason = plain_stored_name(name) ? why_not_packed(state.data_dir, name)
                                     : std::string("not a name the builder stores");
  }
  std::string text = printable_name(name) + " is not in the image";
  if (!reason.empty()) text += ": " + reason;
  r.status = http::status::not_found;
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
    r.status = static_cast<http::status>(error_status);
    return;
  }
  r.fields += "Accept-Ranges: bytes\r\n";
  // A Range goes with GET only; one made conditional on a validator never matches, as no
  // response carries one.
  if (req.method == "GET" && req.ranges == 1 && !req.if_range) apply_range(r, req.range);
}

}  // namespace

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

void log_request(const std::string& line) {
  const std::string whole = line + '\n';
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

void tell(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

response answer(server_state& state, const request_parser& req) {
  response r;
  std::string path;
  if (req.method != "GET" && req.method != "HEAD") {
    r = plain(http::status::method_not_allowed, "only GET and HEAD");
    r.fields = "Allow: GET, HEAD\r\n";
  } else if (!path_of(req.target, &path)) {
    r = plain(http::status::bad_request, "not a path");
  } else {
    serve_file(state, req, path, r);
  }
  r.head_only = req.method == "HEAD";
  return r;
}

std::string default_data_dir(const std::string& image_path) {
  const std::filesystem::path out = to_path(image_path).parent_path();
  if (out.filename() != "out") return "";
  const std::filesystem::path data = out.parent_path() / "data";
  std::error_code ec;
  return std::filesystem::is_directory(data, ec) ? name_bytes(data) : "";
}

}  // namespace serving
