// kuv_web verify IMAGE and kuv_web list IMAGE: both check an image whole (trailer, header chain,
// every file's place, the checksum) and print its summary line; list first prints one line per
// file in the builder's listing format, with the real file_addr.
#include "verify.h"

#include <cstdio>

#include "exit_status.h"
#include "image_file.h"
#include "messages.h"
#include "printable.h"

namespace {

// Opens and checks the image, and for `list` takes its headers, each printed as it comes (an
// image of a million files needs no table of them). An image without any file is valid, but
// never what anyone means to flash.
int check_and_print(const image_options& options, bool list) {
  image_file f;
  std::string why = open_image(options.image, f);
  if (why.empty()) why = verify_image(f);
  if (why.empty() && kwr_count(&f.img) == 0) why = "holds no files (" + summary_line(f) + ")";
  if (why.empty() && list) {
    why = take_headers(f, [](const kwr_file& file) {
      std::fputs(listing_line(file.type, stored_name(file), file.offset, file.length,
                              file.dyn_offset, file.dyn_length)
                     .c_str(),
                 stdout);
    });
  }
  if (!why.empty()) return fail(options.image, why);
  std::printf("%s\n", summary_line(f).c_str());
  return STATUS_OK;
}

}  // namespace

int run_verify(const image_options& options) {
  return check_and_print(options, false);
}

int run_list(const image_options& options) {
  return check_and_print(options, true);
}
