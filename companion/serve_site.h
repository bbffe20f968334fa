// serve's site: what a request is answered with. The image in memory, read again when its file
// is replaced, looked up through the read-side library; pages with their region filled from
// --fill; the device's error pages with their statuses; and why a missing name is missing.
#ifndef KUV_WEB_COMPANION_SERVE_SITE_H
#define KUV_WEB_COMPANION_SERVE_SITE_H

#include <atomic>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "serve_http.h"
#include "serve_image.h"

namespace serving {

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

// A response's reader, listed while it is sent; unlisting tells whether it was closed.
std::list<image_reader*>::iterator list_reader(server_state& state, image_reader& reader);
bool unlist_reader(server_state& state, std::list<image_reader*>::iterator listed);

// Requests are logged on standard output, everything else goes to standard error; one write a
// line, so that the lines of two threads never run into each other.
void log_request(const std::string& line);
void tell(const std::string& line);

// The answer to a request read whole: the file it names, as the device sends it, or an error.
response answer(server_state& state, const request_parser& req);

// The data folder beside the image's "out" folder, where the builder took it from; empty when
// there is none.
std::string default_data_dir(const std::string& image_path);

}  // namespace serving

#endif
