// An image file, opened once and read at offsets through the read-side library's callback, and
// the lines every subcommand prints about what it holds.
#ifndef KUV_WEB_COMPANION_IMAGE_FILE_H
#define KUV_WEB_COMPANION_IMAGE_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "kuv_web_reader.h"

// The library reads this much per call: large blocks for the checksum, many headers at a time.
constexpr std::size_t READ_BUFFER_SIZE = std::size_t{1} << 20;

// An image file, opened once and read at offsets through the library's read callback.
struct image_file {
  os_handle file = NO_HANDLE;
  std::uint64_t size = 0;
  std::vector<unsigned char> buffer;
  unsigned char* block = nullptr;     // READ_BUFFER_SIZE bytes on a page boundary inside buffer
  std::vector<unsigned char> window;  // the bytes at window_at, for small reads
  std::uint64_t window_at = 0;
  kwr_image img{};
  std::uint64_t fault_offset = 0;  // of the library's last call

  image_file() = default;
  ~image_file();
  image_file(const image_file&) = delete;  // the library holds its address
  image_file& operator=(const image_file&) = delete;
};

// Opens `path` and checks its trailer and header chain; empty, or what is wrong with it
// ("next points backwards at offset 112").
std::string open_image(const std::string& path, image_file& f);
// Sums the image and compares with its trailer; empty, or what is wrong.
std::string verify_image(image_file& f);
// "<what the library found> at offset N", for a failed call: of the image file's, and of any.
std::string fault_text(const image_file& f, kwr_result r);
std::string fault_at(kwr_result r, std::uint64_t offset);
// Takes every header once, as the library's checked copies, in chain order, handing each to
// `take` as it comes; empty, or what is wrong with the header that failed.
std::string take_headers(image_file& f, const std::function<void(const kwr_file&)>& take);
// The same, every header into `files`.
std::string take_headers(image_file& f, std::vector<kwr_file>* files);
// "3 files, 23 bytes of data, CRC:-123": what an open image holds, as every subcommand tells it.
std::string image_summary(const kwr_image& img);
// The same with ", image OK", once the image was checked whole.
std::string summary_line(const image_file& f);
// The stored name as text of its own.
std::string stored_name(const kwr_file& file);

#endif
