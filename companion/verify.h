// kuv_web verify IMAGE and kuv_web list IMAGE: the image checked whole, its summary line, and
// for list one line per file first.
#ifndef KUV_WEB_COMPANION_VERIFY_H
#define KUV_WEB_COMPANION_VERIFY_H

#include <string>

struct image_options {
  std::string image;
};

// verify IMAGE: checks the image whole and prints its summary line.
int run_verify(const image_options& options);
// list IMAGE: the same, and first one line per file in the builder's listing format.
int run_list(const image_options& options);

#endif
