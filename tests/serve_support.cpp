// Helpers for the tests of serve: a site packed by the builder, and serve started on it.
#include "serve_support.h"

#include <cstdint>
#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace serve_support {

namespace fs = support::fs;

bool pack(const fs::path& dir) {
  return support::run_tool(dir).exit_code == 0;
}

bool pack_example(const support::scratch& dir) {
  fs::copy(to_path(support::host_path(KUV_WEB_SOURCE_DIR)) / "example/data", dir / "data",
           fs::copy_options::recursive);
  fs::create_directory(dir / "out");
  return pack(dir.root);
}

bool start_serve(server& s, const fs::path& dir, const std::vector<std::string>& args) {
  support::run_options options;
  options.args = {"serve"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.merge_stderr = true;
  s.process = std::make_unique<support::background>(support::host_path(KUV_WEB_COMPANION_PATH), dir,
                                                    options);
  // Wine takes its time to start a program.
  const int at = s.process->wait_for_line("serving ", 60);
  if (at < 0) return false;
  const std::string line = s.process->lines()[static_cast<std::size_t>(at)];
  const std::string scheme = " at http://";
  const std::size_t start = line.rfind(scheme);
  const std::size_t colon = line.rfind(':');
  if (start == std::string::npos || colon < start || line.back() != '/') return false;
  s.url = line.substr(start + 4);
  s.host = line.substr(start + scheme.size(), colon - start - scheme.size());
  s.port = std::stoi(line.substr(colon + 1));
  return true;
}

std::string find_on_path(const std::vector<std::string>& names) {
#ifdef _WIN32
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
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return "";
#endif
}

bool find_browser(browser& b, const support::scratch& dir) {
#ifdef _WIN32
  (void)b;
  (void)dir;
  return false;
#else
  b.program = find_on_path({"chromium", "chromium-browser"});
  if (b.program.empty()) return false;
  b.dir = dir.root;
  // The browser keeps everything of its own in the scratch folder.
  const fs::path home = dir / "browser";
  for (const char* sub : {"config", "cache", "data", "runtime", "profile"})
    fs::create_directories(home / sub);
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  b.options.capture_stderr = true;
  b.options.env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                   "XDG_CACHE_HOME=" + (home / "cache").string(),
                   "XDG_DATA_HOME=" + (home / "data").string(),
                   "XDG_RUNTIME_DIR=" + (home / "runtime").string()};
  b.args = {"--headless",
            "--disable-gpu",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--user-data-dir=" + (home / "profile").string()};
  // Its sandbox refuses to run as root.
  if (geteuid() == 0) b.args.insert(b.args.begin() + 1, "--no-sandbox");
  const std::string timeout = find_on_path({"timeout"});
  if (!timeout.empty()) {
    b.args.insert(b.args.begin(), {"120", b.program});
    b.program = timeout;
  }
  return true;
#endif
}

support::run_result run_browser(const browser& b, const std::vector<std::string>& args) {
  support::run_options options = b.options;
  options.args = b.args;
  options.args.insert(options.args.end(), args.begin(), args.end());
  return support::run_program(b.program, b.dir, options);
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

}  // namespace serve_support
