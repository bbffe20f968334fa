// Helpers for the tests that open a site in headless Chromium: finding it, running it with
// everything of its own in a scratch folder, and reading a screenshot's size.
#ifndef KUV_WEB_TESTS_BROWSER_SUPPORT_H
#define KUV_WEB_TESTS_BROWSER_SUPPORT_H

#include <string>
#include <vector>

#include "test_support.h"

namespace browser_support {

// The first of these programs found on PATH, or "" (and always "" on Windows).
std::string find_on_path(const std::vector<std::string>& names);

// Width x height from a PNG's header chunk, the way the browser will report them.
std::string png_size(const std::string& png);

struct chromium {
  std::string program;  // empty when there is no browser here
  std::string timeout;  // the timeout program that bounds each run, when there is one
  support::fs::path dir;
  support::run_options options;
  std::vector<std::string> args;
};
// A headless Chromium whose profile, caches and runtime folder live under dir/browser; its
// `program` is empty when none is on PATH.
chromium find_chromium(const support::fs::path& dir);
// Runs it with these further arguments (a capture such as --dump-dom or --screenshot=FILE, a URL
// last), at most two minutes. The capture is taken once the page has settled: everything it
// loads has arrived and its scripts and timers have run (see SETTLE in the source).
support::run_result run_chromium(const chromium& browser, const std::vector<std::string>& args);

}  // namespace browser_support

#endif
