// kuv_web verify IMAGE: checks an image whole (trailer, header chain, every file's place, the
// checksum) and prints its summary line.
#include "companion.h"

#include <cstdio>

int run_verify(const image_options& options) {
  image_file f;
  std::string why = open_image(options.image, f);
  if (why.empty()) why = verify_image(f);
  if (!why.empty()) return fail(options.image, why);
  std::printf("%s\n", summary_line(f).c_str());
  return STATUS_OK;
}
