// kuv_web diff A B: two images compared file by file, by stored name.
#ifndef KUV_WEB_COMPANION_DIFF_H
#define KUV_WEB_COMPANION_DIFF_H

#include <string>

struct diff_options {
  std::string first;
  std::string second;
};

// diff A B: compares two images by stored name; 0 when they hold the same files, 1 when they
// differ (one line per difference), 2 when either is not a valid image.
int run_diff(const diff_options& options);

#endif
