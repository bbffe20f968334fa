// kuv_web fit on real generated sites from Debian's documentation packages (Sphinx and
// Doxygen): fit, build, explain finds nothing left out, and headless Chromium draws the same
// picture of each page served by `kuv_web serve` from the image as of the original served by
// Python's http.server, with the pages' scripts run; on a site whose pages fit renames, the
// search finds a renamed page and its link opens it. The pictures stay in the build folder.
// Chromium's virtual time runs the pages' timers only while no load is pending: the DOM is
// read once the page has settled, however loaded the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browser_support.h"
#include "http_client.h"
#include "serve_support.h"
#include "test_support.h"

namespace {

namespace fs = support::fs;

struct real_site {
  const char* label;
  const char* folder;  // installed by the package named in .ci/run
  std::vector<std::string> fit_args;
  std::vector<std::string> pages;  // compared picture by picture
  std::string script_page;         // a page whose scripts write what `script_mark` finds
  std::string script_mark;
  std::string found_page = {};  // a renamed page whose link the script page lists, or ""
  std::string found_mark = {};  // what that page shows when the link opens it
};

const std::vector<real_site>& sites() {
  static const std::vector<real_site> all = {
      {"sphinx",
       "/usr/share/doc/python-jinja2-doc/html",
       {},
       {"index.html", "templates.html", "api.html"},
       // The search runs in the page's scripts, one of them renamed, and loads the index.
       "search.html?q=template",
       "Search finished, found 56 page(s) matching the search query."},
      {"doxygen",
       "/usr/share/doc/libjson-c-dev/html",
       {"--inline-limit", "20000"},  // doxygen.svg, the logo on every page, is 15,382 bytes
       {"index.html", "annotated.html", "structjson__object__iter.html"},
       // The menu is made by menu.js from menudata.js.
       "annotated.html",
       "<ul class=\"sm sm-dox\" id=\"main-menu\"><li><a href=\"index.html\">Main Page</a></li>"},
      {"sphinx_renamed",
       "/usr/share/doc/python-pyasn1-doc/html",
       {"--inline-limit", "20000"},  // logo.svg, on every page, is 13,811 bytes
       // Its pages sit three folders deep: fit renames them, and the search index with them.
       {"contents.html", "pyasn1/type/univ/choice.html"},
       // A word found only on a renamed page.
       "search.html?q=mascarpone",
       "Search finished, found 1 page(s) matching the search query.",
       "pyasn1/type/univ/choice.html",
       "<h1>Choice type"},
  };
  return all;
}

// The paths that a server's log says it answered 404, without their queries: kuv_web serve logs
// "GET /a.png 404 123", Python's http.server '... "GET /a.png HTTP/1.1" 404 -'.
[[maybe_unused]] std::set<std::string> not_found(const std::vector<std::string>& log) {
  std::set<std::string> out;
  for (const std::string& line : log) {
    const std::size_t get = line.find("GET /");
    if (get == std::string::npos) continue;
    const std::size_t end = line.find(' ', get + 4);
    if (end == std::string::npos) continue;
    std::string status = line.substr(end + 1);
    if (status.rfind("HTTP/", 0) == 0) status = status.substr(status.find(' ') + 1);
    if (status.rfind("404", 0) != 0) continue;
    const std::string target = line.substr(get + 4, end - get - 4);
    out.insert(target.substr(0, target.find('?')));
  }
  return out;
}

[[maybe_unused]] std::string listing(const fs::path& root) {
  std::string out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    out += e.path().generic_string();
    if (e.is_regular_file()) {
      out += " " + std::to_string(e.file_size()) + " " +
             std::to_string(e.last_write_time().time_since_epoch().count());
    }
    out += "\n";
  }
  return out;
}

[[maybe_unused]] std::string tree_bytes(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file())
      files[fs::relative(e.path(), root).generic_string()] = support::read_file(e.path());
  }
  std::string out;
  for (const auto& [name, content] : files)
    out.append(name)
        .append("\n")
        .append(std::to_string(content.size()))
        .append("\n")
        .append(content);
  return out;
}

class FitRealSite : public testing::TestWithParam<std::size_t> {};

TEST_P(FitRealSite, PacksWholeAndRendersTheSame) {
#if defined(_WIN32) || defined(KUV_WEB_TOOL_EMULATOR)
  GTEST_SKIP() << "a cross build: the browser runs on the build machine only";
#else
  const real_site& site = sites()[GetParam()];
  if (!fs::is_directory(site.folder)) GTEST_SKIP() << site.folder << " is not installed";
  support::scratch dir;
  const browser_support::chromium b = browser_support::find_chromium(dir.root);
  if (b.program.empty()) GTEST_SKIP() << "no chromium on PATH";
  const std::string python = browser_support::find_on_path({"python3"});
  if (python.empty()) GTEST_SKIP() << "no python3 on PATH";

  // The package's links lead out of its folder: a user copies the site with them followed.
  fs::copy(site.folder, dir / "site", fs::copy_options::recursive);
  const std::string before = listing(dir / "site");
  std::vector<std::string> args = {"fit", "site", "dest", "--report", "report.txt"};
  args.insert(args.end(), site.fit_args.begin(), site.fit_args.end());
  const support::run_result fit = support::run_kuv_web(args, dir.root);
  ASSERT_EQ(fit.exit_code, 0) << support::read_file(dir / "report.txt");
  args[2] = "again";
  args[4] = "again.txt";
  EXPECT_EQ(support::run_kuv_web(args, dir.root).exit_code, 0);
  EXPECT_EQ(tree_bytes(dir / "again"), tree_bytes(dir / "dest"));
  EXPECT_EQ(support::read_file(dir / "again.txt"), support::read_file(dir / "report.txt"));
  EXPECT_EQ(listing(dir / "site"), before);

  // The new names of the pages, from the report.
  std::map<std::string, std::string> names;
  for (const std::string& line : support::lines_of(support::read_file(dir / "report.txt"))) {
    const std::size_t as = line.find(" as /");
    if (line.rfind("renamed: ", 0) == 0 && as != std::string::npos) {
      names[line.substr(9, as - 9)] = line.substr(as + 5);
    }
  }
  auto new_name = [&](const std::string& page) {
    const std::string path = page.substr(0, page.find('?'));
    const auto it = names.find(path);
    return (it == names.end() ? path : it->second) + page.substr(path.size());
  };

  ASSERT_EQ(support::run_tool(dir / "dest").exit_code, 0);
  const support::run_result explained = support::run_kuv_web({"explain", "dest/data"}, dir.root);
  EXPECT_EQ(explained.exit_code, 0) << explained.output;
  EXPECT_NE(explained.output.find(" will be packed, 0 left out\n"), std::string::npos);

  serve_support::server image;
  ASSERT_TRUE(serve_support::start_serve(image, dir / "dest", {"out/kuv_web.bin", "--port", "0"}));
  support::run_options options;
  options.args = {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", "site"};
  options.merge_stderr = true;
  support::background original(python, dir.root, options);
  const int at = original.wait_for_line("Serving HTTP on 127.0.0.1 port ", 30);
  ASSERT_GE(at, 0);
  const std::string line = original.lines()[static_cast<std::size_t>(at)];
  const std::string port = line.substr(31, line.find(' ', 31) - 31);
  const std::string original_url = "http://127.0.0.1:" + port + "/";

  const fs::path pictures = fs::path(KUV_WEB_BINARY_DIR) / "fit_sites";
  fs::create_directories(pictures);
  for (const std::string& page : site.pages) {
    SCOPED_TRACE(page);
    std::string shots[2];
    const std::string urls[2] = {image.url + new_name(page), original_url + page};
    const char* which[2] = {"image", "original"};
    for (int k = 0; k < 2; ++k) {
      std::string flat = page;  // a page in a folder: one picture beside the others
      std::replace(flat.begin(), flat.end(), '/', '_');
      const fs::path picture =
          pictures / (std::string(site.label) + "-" + flat + "-" + which[k] + ".png");
      fs::remove(picture);
      const support::run_result shot =
          browser_support::run_chromium(b, {"--hide-scrollbars", "--window-size=1000,800",
                                            "--screenshot=" + picture.string(), urls[k]});
      EXPECT_EQ(shot.exit_code, 0) << shot.errors;
      shots[k] = support::read_file(picture);
    }
    EXPECT_EQ(browser_support::png_size(shots[0]), "1000x800");
    EXPECT_TRUE(shots[0] == shots[1]) << "the pictures differ: " << urls[0] << " " << urls[1];
  }
  const support::run_result dom =
      browser_support::run_chromium(b, {"--dump-dom", image.url + new_name(site.script_page)});
  EXPECT_NE(dom.output.find(site.script_mark), std::string::npos) << dom.output.substr(0, 4000);
  if (!site.found_page.empty()) {
    // The search lists the page under its new name, and its link opens it.
    ASSERT_NE(names.count(site.found_page), 0u) << "the page was not renamed";
    const std::string link = "<a href=\"" + new_name(site.found_page);
    EXPECT_NE(dom.output.find(link), std::string::npos) << dom.output.substr(0, 4000);
    const support::run_result opened =
        browser_support::run_chromium(b, {"--dump-dom", image.url + new_name(site.found_page)});
    EXPECT_NE(opened.output.find(site.found_mark), std::string::npos)
        << opened.output.substr(0, 4000);
    EXPECT_EQ(opened.output.find("404 Not Found"), std::string::npos);
  }

  // Everything the browser asked the image for is there, but for what the original lacks too
  // (a reference to nothing stays one). A last request of the test's own, once its line is
  // logged, says every request of the browser's before it has been.
  {
    http_client::connection c(image.host, image.port);
    ASSERT_TRUE(http_client::get(c, "/the-end-of-the-test").has_value());
    ASSERT_GE(image.process->wait_for_line("GET /the-end-of-the-test 404", 30), 0);
  }
  {
    http_client::connection c("127.0.0.1", std::stoi(port));
    ASSERT_TRUE(http_client::get(c, "/the-end-of-the-test").has_value());
    ASSERT_GE(original.wait_for_line("\"GET /the-end-of-the-test HTTP/1.1\" 404", 30), 0);
  }
  std::set<std::string> missing = not_found(image.process->lines());
  EXPECT_EQ(missing.count("/the-end-of-the-test"), 1u) << "the log is not read as it is written";
  for (const std::string& path : not_found(original.lines()))
    missing.erase(path);
  EXPECT_EQ(missing, std::set<std::string>{});
#endif
}

INSTANTIATE_TEST_SUITE_P(Sites, FitRealSite, testing::Range(std::size_t{0}, sites().size()),
                         [](const testing::TestParamInfo<std::size_t>& param) {
                           return std::string(sites()[param.param].label);
                         });

}  // namespace
