// The served example in a real browser: headless Chromium opens it from `kuv_web serve`, and
// the page's own script writes into the page what the browser made of its style sheet and logo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "serve_support.h"
#include "test_support.h"

namespace {

namespace fs = support::fs;

TEST(Browser, ChromiumRendersTheServedExample) {
#if defined(_WIN32) || defined(KUV_WEB_TOOL_EMULATOR)
  GTEST_SKIP() << "a cross build: the browser runs on the build machine only";
#else
  support::scratch dir;
  serve_support::browser b;
  if (!serve_support::find_browser(b, dir)) {
    GTEST_SKIP() << "no chromium on PATH (Debian package chromium)";
  }
  ASSERT_TRUE(serve_support::pack_example(dir));
  serve_support::server s;
  ASSERT_TRUE(serve_support::start_serve(s, dir.root, {"out/kuv_web.bin", "--port", "0"}));
  auto run_browser = [&](const std::vector<std::string>& args) {
    return serve_support::run_browser(b, args);
  };

  const support::run_result dom = run_browser({"--dump-dom", s.url});
  EXPECT_EQ(dom.exit_code, 0) << dom.errors;
  const std::string logo = serve_support::png_size(support::read_file(dir / "data/img/logo.png"));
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
  EXPECT_EQ(serve_support::png_size(png), "800x600");
#endif
}

}  // namespace
