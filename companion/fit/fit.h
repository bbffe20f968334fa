// kuv_web fit SRC DEST: rewrites any static site into a data folder that the builder packs whole.
#ifndef KUV_WEB_COMPANION_FIT_H
#define KUV_WEB_COMPANION_FIT_H

#include <cstdint>
#include <string>

struct fit_options {
  std::string src;
  std::string dest;
  std::string report;  // the report's file; standard output when empty
  std::uint64_t inline_limit = 8192;
};

// Reads the site under src, writes dest/data (every file of a packed type under a name the
// builder takes, every reference to it made right) and an empty dest/out, and prints the
// report. 0 when every file that is referenced was carried, 1 when one was not (or the work
// failed), 2 when src or dest cannot be used.
int run_fit(const fit_options& options);

#endif
