// kuv_web explain [DATA]: which files of a data folder the builder will pack, and why it leaves
// out each of the others, by the builder's own rules.
#ifndef KUV_WEB_COMPANION_EXPLAIN_H
#define KUV_WEB_COMPANION_EXPLAIN_H

#include <string>

struct explain_options {
  std::string data = "data";
  bool all = false;  // also a line for every file that will be packed
};

// Prints one line per entry the builder will not pack, with its reason (and with `all` one per
// file it packs, with its stored name), in the builder's order, then the summary line; 0 when
// everything is packed, 1 when something is left out. It never writes anything.
int run_explain(const explain_options& options);

// Why the stored name ("/img/logo.svg") of a file that is not in the image is not there, for a
// data folder `data_dir`: "data/img/logo.svg exists, but .svg is not a packed type", or
// "no such file in data".
std::string why_not_packed(const std::string& data_dir, const std::string& stored_name);

// The status the device answers a stored name with when it is one of its web server's own error
// pages ("/404.html" is also what it sends for every missing name): 404, 400 or 501; 0 for any
// other name, which is answered with 200.
int device_error_status(const std::string& stored_name);

#endif
