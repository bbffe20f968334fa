// kuv_web extract IMAGE DIR: the files of a valid image written under a folder.
#ifndef KUV_WEB_COMPANION_EXTRACT_H
#define KUV_WEB_COMPANION_EXTRACT_H

#include <string>

struct extract_options {
  std::string image;
  std::string dir;
};

// extract IMAGE DIR: writes every file of a valid image under DIR at its stored name.
int run_extract(const extract_options& options);

#endif
