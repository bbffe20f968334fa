// Helpers for the tests that open a site in headless Chromium.
#include "browser_support.h"

#include <cstdint>
#include <cstdlib>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace browser_support {

namespace fs = support::fs;

std::string find_on_path(const std::vector<std::string>& names) {
#if defined(_WIN32)
  (void)names;
  return "";
#else
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (const std::string& name : names) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = dirs.find(':', start);
      const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
      std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return "";
#endif
}

std::string png_size(const std::string& png) {
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k)
      v = v << 8 | static_cast<unsigned char>(png[at + k]);
    return v;
  };
  return png.size() < 24 ? "" : std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

chromium find_chromium(const fs::path& dir) {
  chromium browser;
  browser.program = find_on_path({"chromium", "chromium-browser"});
  if (browser.program.empty()) return browser;
  browser.timeout = find_on_path({"timeout"});
  browser.dir = dir;
  // The browser keeps everything of its own in the scratch folder.
  const fs::path home = dir / "browser";
  for (const char* sub : {"config", "cache", "data", "runtime", "profile"})
    fs::create_directories(home / sub);
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  browser.options.capture_stderr = true;
  browser.options.env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                         "XDG_CACHE_HOME=" + (home / "cache").string(),
                         "XDG_DATA_HOME=" + (home / "data").string(),
                         "XDG_RUNTIME_DIR=" + (home / "runtime").string()};
  browser.args = {"--headless",
                  "--disable-gpu",
                  "--no-first-run",
                  "--disable-background-networking",
                  "--disable-component-update",
                  "--disable-sync",
                  "--user-data-dir=" + (home / "profile").string()};
#if !defined(_WIN32)
  // Its sandbox refuses to run as root.
  if (geteuid() == 0) browser.args.insert(browser.args.begin() + 1, "--no-sandbox");
#endif
  return browser;
}

// Without it the browser captures at the load event, and on a busy machine that can come
// before a script has built what the page shows (a menu, a line the script writes). With it,
// the page runs on the browser's virtual clock, which stands still while anything is still
// loading and races ahead while nothing is: the capture comes after every fetch has arrived
// and this much of the page's own time (its timers, its deferred work) has passed, however
// slow the machine is. It costs little real time: an idle page's clock jumps to the end.
constexpr const char* SETTLE = "--virtual-time-budget=5000";

support::run_result run_chromium(const chromium& browser, const std::vector<std::string>& args) {
  support::run_options options = browser.options;
  options.args = browser.args;
  options.args.push_back(SETTLE);
  options.args.insert(options.args.end(), args.begin(), args.end());
  std::string program = browser.program;
  if (!browser.timeout.empty()) {
    options.args.insert(options.args.begin(), {"120", program});
    program = browser.timeout;
  }
  return support::run_program(program, browser.dir, options);
}

}  // namespace browser_support
