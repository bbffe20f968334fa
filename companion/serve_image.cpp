// The image serve answers from: loading it (trailer and header chain checked in the file, then
// the copy in memory checked whole) and the policy of when to load it again.
#include "serve_image.h"

#include "handle_read.h"
#include "image_file.h"
#include "messages.h"

#include <new>
#include <vector>

namespace {

// Past this an image cannot be valid: every offset in it is 32-bit.
constexpr std::uint64_t MAX_IMAGE_SIZE = 0xFFFFFFFFull + 8;
// The buffer the header chain is read through in the file: a few hundred headers per read.
constexpr std::uint32_t CHAIN_BUFFER = 64 * 1024;

// Memory for n bytes: the spare when it is large enough, else new. Null when there is no room.
std::unique_ptr<file_memory> memory_for(spare_memory& spare, std::size_t n) {
  {
    const std::lock_guard<std::mutex> held(spare.lock);
    if (spare.memory && spare.memory->capacity >= n) return std::move(spare.memory);
  }
  return make_file_memory(n);
}

// Shares an image out; when the last user lets it go, its memory becomes the spare, unless a
// socket may still hold its pages.
image_ptr share(std::unique_ptr<loaded_image> image, const std::shared_ptr<spare_memory>& spare) {
  return std::shared_ptr<loaded_image>(image.release(), [spare](loaded_image* done) {
    if (!done->sent_from_file) {
      const std::lock_guard<std::mutex> held(spare->lock);
      if (!spare->memory || done->memory->capacity > spare->memory->capacity) {
        spare->memory = std::move(done->memory);
      }
    }
    delete done;
  });
}

// The trailer and the header chain, checked where they lie in the file: a few reads, however
// large the file. Empty when they are sound.
std::string chain_fault(os_handle file, std::uint64_t size) {
  std::vector<unsigned char> buffer(CHAIN_BUFFER);
  kwr_image img{};
  os_handle ctx = file;
  std::uint64_t fault = 0;
  const kwr_result k =
      kwr_open_callback(&img, read_handle, &ctx, size, buffer.data(), CHAIN_BUFFER, &fault);
  return k == KWR_OK ? std::string() : fault_at(k, fault);
}

}  // namespace

load_result load_image(const std::string& path, const std::shared_ptr<spare_memory>& spare) {
  load_result r;
  std::uint64_t size = 0;
  const os_handle file = open_input(path, &size);
  if (file == NO_HANDLE) {
    r.stamp = stamp_of_path(path);
    r.error = cannot_use(path, path_use::read_file);
    r.settled = false;
    return r;
  }
  r.stamp = stamp_of_handle(file);
  if (size > MAX_IMAGE_SIZE) {
    close_handle(file);
    r.error = "larger than any image can be";
    return r;
  }
  r.error = chain_fault(file, size);
  if (!r.error.empty()) {
    close_handle(file);
    return r;
  }
  auto loaded = std::make_unique<loaded_image>();
  loaded->memory = memory_for(*spare, static_cast<std::size_t>(size));
  const bool read = loaded->memory && (size == 0 || read_at(file, 0, loaded->memory->data,
                                                            static_cast<std::size_t>(size)));
  close_handle(file);
  if (!read) {
    r.error = !loaded->memory ? "too large to hold in memory" : "reading it failed";
    r.settled = false;
    return r;
  }
  // The file may have been rewritten since its chain was read: only this copy counts.
  std::uint64_t fault = 0;
  kwr_result k = kwr_open_memory(&loaded->img, loaded->memory->data, size, &fault);
  if (k == KWR_OK) k = kwr_verify(&loaded->img, nullptr, 0, &fault);
  if (k != KWR_OK) {
    r.error = fault_at(k, fault);
    return r;
  }
  r.error.clear();
  r.image = share(std::move(loaded), spare);
  return r;
}

bool find_file(const loaded_image& image, const std::string& name, served_file* out) {
  if (kwr_find(&image.img, name.data(), name.size(), &out->file, nullptr) != KWR_OK) return false;
  kwr_split(&out->file, &out->parts);
  return true;
}

std::string refresh_image(image_source& source, const file_identity& now,
                          const std::function<load_result()>& load, const std::string& shown) {
  if (now == source.tried) return "";
  load_result r = load();
  if (r.settled) source.tried = r.stamp;
  if (r.image) {
    source.image = r.image;
    return "reloaded " + shown + ": " + image_summary(r.image->img);
  }
  if (r.stamp == source.reported) return "";
  source.reported = r.stamp;
  return shown + " changed: " + r.error + "; still serving the last good image";
}
