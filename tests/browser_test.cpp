// The served example in a real browser: headless Chromium opens it from `kuv_web serve`, and
// the page's own script writes into the page what the browser made of its style sheet and logo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "serve_support.h"
#include "test_support.h"

#if !defined(_WIN32) && !defined(KUV_WEB_TOOL_EMULATOR)
#include <unistd.h>
#endif

namespace {

namespace fs = support::fs;

#if !defined(_WIN32) && !defined(KUV_WEB_TOOL_EMULATOR)
// The first of these programs found on PATH, or "".
std::string find_on_path(const std::vector<std::string>& names) {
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
}

// Width x height from a PNG's header chunk, the way the browser will report them.
std::string png_size(const std::string& png) {
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k)
      v = v << 8 | static_cast<unsigned char>(png[at + k]);
    return v;
  };
  return png.size() < 24 ? "" : std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}
#endif

TEST(Browser, ChromiumRendersTheServedExample) {
#if defined(_WIN32) || defined(KUV_WEB_TOOL_EMULATOR)
  GTEST_SKIP() << "a cross build: the browser runs on the build machine only";
#else
  const std::string chromium = find_on_path({"chromium", "chromium-browser"});
  if (chromium.empty()) GTEST_SKIP() << "no chromium on PATH (Debian package chromium)";
  const std::string timeout = find_on_path({"timeout"});
  support::scratch dir;
  ASSERT_TRUE(serve_support::pack_example(dir));
  serve_support::server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root, {"out/kuv_web.bin", "--port", "0"}));

  // The browser keeps everything of its own in the scratch folder.
  const fs::path home = dir / "browser";
  for (const char* sub : {"config", "cache", "data", "runtime", "profile"})
    fs::create_directories(home / sub);
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  support::run_options options;
  options.capture_stderr = true;
  options.env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                 "XDG_CACHE_HOME=" + (home / "cache").string(),
                 "XDG_DATA_HOME=" + (home / "data").string(),
                 "XDG_RUNTIME_DIR=" + (home / "runtime").string()};
  std::vector<std::string> browser = {chromium,
                                      "--headless",
                                      "--disable-gpu",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--user-data-dir=" + (home / "profile").string()};
  // Its sandbox refuses to run as root.
  if (geteuid() == 0) browser.insert(browser.begin() + 2, "--no-sandbox");
  auto run_browser = [&](const std::vector<std::string>& args) {
    options.args = browser;
    options.args.insert(options.args.end(), args.begin(), args.end());
    std::string program = options.args.front();
    options.args.erase(options.args.begin());
    if (!timeout.empty()) {
      options.args.insert(options.args.begin(), {"120", program});
      program = timeout;
    }
    return support::run_program(program, dir.root, options);
  };

  const support::run_result dom = run_browser({"--dump-dom", s.url});
  EXPECT_EQ(dom.exit_code, 0) << dom.errors;
  const std::string logo = png_size(support::read_file(dir / "data/img/logo.png"));
  ASSERT_EQ(logo, "16x16");
  EXPECT_NE(dom.output.find("<p id=\"seen\" data-style-sheet=\"applied\" data-logo=\"" + logo +
                            "\">Style sheet applied, logo loaded (16 by 16 pixels).</p>"),
            std::string::npos)
      << dom.output;
  for (const char* name : {"/ ", "/style.css ", "/app.js ", "/img/logo.png "})
    EXPECT_NE(s.process->wait_for_line(std::string("GET ") + name + "200 ", 10), -1) << name;

  // A picture of it, kept in the build folder for a person to look at.
  const fs::path picture = fs::path(KUV_WEB_BINARY_DIR) / "browser/example.png";
  fs::create_directories(picture.parent_path());
  fs::remove(picture);
  const support::run_result shot =
      run_browser({"--window-size=800,600", "--screenshot=" + picture.string(), s.url});
  EXPECT_EQ(shot.exit_code, 0) << shot.errors;
  const std::string png = support::read_file(picture);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png_size(png), "800x600");
#endif
}

}  // namespace
