// An image file opened once and read through the read-side library's callback, and the lines
// every subcommand prints about it.
#include "image_file.h"

#include <algorithm>
#include <cstring>

#include "handle_read.h"
#include "messages.h"

namespace {

// Opens an image file, lets the read-side library read it through a callback, and turns the
// library's results into text, where an empty string means success. open_image has to succeed
// before the other calls that take an image_file, since it sets up the handle, the aligned block
// and the library's state. Small reads are served from a window kept in the image_file, larger
// ones go straight to the file.
constexpr std::size_t PAGE_SIZE = 4096;

// Reads of one header at a time, as a listing makes them, come from a window read ahead, so
// that a million headers do not cost a million reads.
constexpr std::size_t WINDOW_SIZE = std::size_t{64} * 1024;
// Must not exceed WINDOW_SIZE, or read_small could not fit such a read into its window and would
// fail it.
constexpr std::size_t SMALL_READ = 4096;

bool read_small(image_file& f, uint32_t offset, void* buffer, uint32_t length) {
  // The first test keeps the subtraction from wrapping below zero. With a full window at 65536, a
  // read of 16 bytes at 131064 would end at 65544 within it, past its 65536 bytes, so the window
  // is refilled from 131064.
  if (offset < f.window_at || offset - f.window_at + length > f.window.size()) {
    // Near the end of the file the window shrinks to what is left: with 100 bytes remaining, a
    // read of 112 fails before the file is touched.
    const std::uint64_t n = std::min<std::uint64_t>(WINDOW_SIZE, f.size - offset);
    f.window.resize(static_cast<std::size_t>(n));
    f.window_at = offset;
    if (n < length || !read_at(f.file, offset, f.window.data(), f.window.size())) {
      // Emptied, so that a later read cannot take bytes from a window that was never properly
      // filled.
      f.window.clear();
      return false;
    }
  }
  std::memcpy(buffer, f.window.data() + (offset - f.window_at), length);
  return true;
}

int read_image(void* ctx, uint32_t offset, void* buffer, uint32_t length) {
  image_file& f = *static_cast<image_file*>(ctx);
  if (length > SMALL_READ) return read_handle(&f.file, offset, buffer, length);
  return read_small(f, offset, buffer, length) ? 0 : 1;
}

}  // namespace

int read_handle(void* ctx, std::uint32_t offset, void* buffer, std::uint32_t length) {
  return read_at(*static_cast<const os_handle*>(ctx), offset, buffer, length) ? 0 : 1;
}

std::string fault_at(kwr_result r, std::uint64_t offset) {
  return std::string(kwr_result_text(r)) + " at offset " + std::to_string(offset);
}

std::string fault_text(const image_file& f, kwr_result r) {
  return fault_at(r, f.fault_offset);
}

image_file::~image_file() {
  close_handle(file);
}

std::string open_image(const std::string& path, image_file& f) {
  f.file = open_input(path, &f.size);
  if (f.file == NO_HANDLE) return cannot_use(path, path_use::read_file);
  // On a page boundary: the kernel copies into a misaligned buffer several times slower.
  f.buffer.resize(READ_BUFFER_SIZE + PAGE_SIZE);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(f.buffer.data());
  // If the buffer starts 100 bytes past a boundary, 3996 bytes are skipped; the outer remainder
  // makes that 0, not 4096, when it is already aligned. The extra page leaves room for the largest
  // skip. `block` points into `buffer`, so the buffer must not be resized afterwards.
  f.block = f.buffer.data() + (PAGE_SIZE - at % PAGE_SIZE) % PAGE_SIZE;
  const kwr_result r = kwr_open_callback(&f.img, read_image, &f, f.size, f.block,
                                         static_cast<uint32_t>(READ_BUFFER_SIZE), &f.fault_offset);
  return r == KWR_OK ? std::string() : fault_text(f, r);
}

std::string verify_image(image_file& f) {
  const kwr_result r =
      kwr_verify(&f.img, f.block, static_cast<uint32_t>(READ_BUFFER_SIZE), &f.fault_offset);
  return r == KWR_OK ? std::string() : fault_text(f, r);
}

// Stops at the first header that fails, by which time `take` has already received those before it.
// The reference passed to `take` is good only during that call.
std::string take_headers(image_file& f, const std::function<void(const kwr_file&)>& take) {
  const uint32_t count = kwr_count(&f.img);
  for (uint32_t i = 0; i < count; ++i) {
    kwr_file file;
    const kwr_result r = kwr_file_at(&f.img, i, &file, &f.fault_offset);
    if (r != KWR_OK) return fault_text(f, r);
    take(file);
  }
  return std::string();
}

std::string take_headers(image_file& f, std::vector<kwr_file>* files) {
  files->clear();
  files->reserve(kwr_count(&f.img));
  return take_headers(f, [&](const kwr_file& file) { files->push_back(file); });
}

std::string image_summary(const kwr_image& img) {
  // The checksum is printed as a signed number, so 4294967173 appears as -123.
  return std::to_string(kwr_count(&img)) + " files, " + std::to_string(kwr_data_bytes(&img)) +
         " bytes of data, CRC:" + std::to_string(static_cast<int32_t>(kwr_checksum(&img)));
}

std::string summary_line(const image_file& f) {
  return image_summary(f.img) + ", image OK";
}

std::string stored_name(const kwr_file& file) {
  return std::string(file.name, file.name_length);
}
