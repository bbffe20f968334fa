// The companion `kuv_web`: each subcommand's options and entry point, and what they share: the
// image opened once and read through the read-side library, and the checks on stored names.
#ifndef KUV_WEB_COMPANION_H
#define KUV_WEB_COMPANION_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "folders.h"
#include "image_format.h"
#include "kuv_web_reader.h"

// Exit statuses of every subcommand.
constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = 1;  // the check or the work failed
constexpr int STATUS_USAGE = 2;

struct image_options {
  std::string image;
};
struct extract_options {
  std::string image;
  std::string dir;
};
struct diff_options {
  std::string first;
  std::string second;
};

// verify IMAGE: checks the image whole and prints its summary line.
int run_verify(const image_options& options);
// list IMAGE: the same, and first one line per file in the builder's listing format (both in
// verify.cpp).
int run_list(const image_options& options);
// extract IMAGE DIR: writes every file of a valid image under DIR at its stored name.
int run_extract(const extract_options& options);
// diff A B: compares two images by stored name; 0 when they hold the same files, 1 when they
// differ (one line per difference), 2 when either is not a valid image.
int run_diff(const diff_options& options);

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

// Prints "kuv_web: IMAGE: message" on standard error, IMAGE escaped (printable_name), and
// returns STATUS_FAILED.
int fail(const std::string& image, const std::string& message);

// "\"/img/a.png\" at offset 60": a stored name, shown safely, and where its header holds it.
std::string quoted(const kwr_file& file);
// Empty when no two names would land on one path, on a case-sensitive file system or not:
// otherwise why the image may not be extracted. Every name has passed unsafe_name_reason
// (content_rules.h), and case is compared by case_key.
std::string name_clash(const std::vector<kwr_file>& files);

#endif
