// kuv_web verify IMAGE: checks an image whole (trailer, header chain, every file's place, the
// checksum) and prints its summary line.
#include "companion.h"

#include <cstdio>

int run_verify(const image_options& options) {
  image_file f;
  const std::string why = check_whole(f, options.image);
  if (!why.empty()) return fail(options.image, why);
  std::printf("%s\n", summary_line(f).c_str());
  return STATUS_OK;
}
