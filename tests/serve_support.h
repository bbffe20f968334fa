// Helpers for the tests of serve: a site packed by the builder, and serve started on it.
#ifndef KUV_WEB_TESTS_SERVE_SUPPORT_H
#define KUV_WEB_TESTS_SERVE_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace serve_support {

// Copies the shipped example site into dir/data, makes dir/out and packs it there with the
// builder; false when the builder fails.
bool pack_example(const support::scratch& dir);
// Runs the builder in dir; false when it fails.
bool pack(const support::fs::path& dir);

struct server {
  std::unique_ptr<support::background> process;
  std::string host;
  int port = 0;
  std::string url;  // as the start line names it
};
// Starts `kuv_web serve ARGS...` in dir, standard error merged, and waits for the start line
// that names the URL; false when it does not come.
bool start_serve(server& s, const support::fs::path& dir, const std::vector<std::string>& args);

// The first of these programs found on PATH, or "" (always "" on Windows).
std::string find_on_path(const std::vector<std::string>& names);

// Headless Chromium, run with everything of its own in a scratch folder (POSIX build machines
// only: the cross builds' programs run under an emulator).
struct browser {
  std::string program;            // "" when there is none on PATH
  std::vector<std::string> args;  // the options every run starts with
  support::run_options options;
  support::fs::path dir;
};
// Finds chromium and timeout on PATH and makes the browser's folders under dir/browser; false
// when there is no chromium.
bool find_browser(browser& b, const support::scratch& dir);
// Runs the browser with these arguments after its own, for at most two minutes.
support::run_result run_browser(const browser& b, const std::vector<std::string>& args);
// Width x height from a PNG's header chunk, the way the browser will report them.
std::string png_size(const std::string& png);

}  // namespace serve_support

#endif
