// fit's HTML scanner against an oracle: on the pages of real sites from Debian's documentation
// packages (Sphinx, Doxygen and SQLite's own) and on the fuzz corpus, the references fit's
// tokenizer finds are those that gumbo's document tree holds, at the same byte offsets. Where
// the two differ because gumbo's tree building copies, moves or drops an element, the tokenizer
// reads the page as it is written; each such case is listed below with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fit_parts.h"
#include "gumbo_oracle.h"
#include "test_support.h"

namespace {

namespace fs = support::fs;

// A reference as both scanners give it.
std::string describe(const std::string& page, const found_ref& r) {
  return std::to_string(r.at) + "+" + std::to_string(r.length) + " kind " +
         std::to_string(static_cast<int>(r.kind)) + (r.in_attribute ? " attribute" : "") +
         (r.base ? " base" : "") + " '" + page.substr(r.at, std::min<std::size_t>(r.length, 80)) +
         "'";
}

std::vector<std::string> found_by(bool tokenizer, const std::string& page) {
  std::vector<found_ref> refs;
  if (tokenizer) {
    EXPECT_TRUE(scan_html(page, &refs));
  } else {
    EXPECT_TRUE(gumbo_scan_html(page, &refs));
  }
  std::stable_sort(refs.begin(), refs.end(),
                   [](const found_ref& a, const found_ref& b) { return a.at < b.at; });
  std::vector<std::string> out;
  out.reserve(refs.size());
  for (const found_ref& r : refs)
    out.push_back(describe(page, r));
  return out;
}

// Pages where the two differ, and why the tokenizer is right there.
struct known_difference {
  const char* page;  // the file's name, relative to its site or the corpus folder
  const char* reason;
};
const std::vector<known_difference>& known_differences() {
  static const std::vector<known_difference> all = {
      {"misnested",
       "a <frameset> after the body has begun is dropped by gumbo's tree building with its "
       "<frame src=g.html>; the tokenizer reports every start tag as written, and a reference "
       "that a browser never loads is rewritten to no harm"},
      {"stray-frame",
       "the same for a <frame> outside a frameset (and so for the other start tags that "
       "gumbo's tree building drops where they stand, as <tr> outside a table)"},
      {"nested-form",
       "gumbo's tree building drops a <form> inside a <form>, attributes and all; the tag is "
       "in the page all the same"},
      {"svg-script-end-tag",
       "gumbo's tree drops the end tag </a> inside svg's <script> and gives the text around it "
       "as one, so its \"string\" \"</a>\" spans a tag; the tokenizer reads the tag as a tag"},
      {"svg-stray-end-tag",
       "gumbo's tree building ends the svg content at </l>, which closes nothing (an open <body> "
       "stops the search); the tokenizer keeps the svg open, as the standard's tree building "
       "does, so the <style> inside holds a tag"},
      {"noscript-cut",
       "gumbo reads a page as a browser without scripts does, where <noscript> holds markup and "
       "<img src=</noscript> is a tag; fit reads <noscript> as a browser that runs scripts does "
       "(text up to </noscript>) and then that text once more as markup, without what follows "
       "it: a tag that runs past </noscript>, which only a browser without scripts sees, is not "
       "read, and no reference straddles the two readings"},
  };
  return all;
}

const known_difference* known(const std::string& name) {
  for (const known_difference& k : known_differences()) {
    if (name == k.page) return &k;
  }
  return nullptr;
}

void compare_pages(const fs::path& root, bool html_only, std::size_t skip, std::size_t* pages) {
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string name = fs::relative(e.path(), root).generic_string();
    const std::string ext = e.path().extension().string();
    if (html_only && ext != ".html" && ext != ".htm") continue;
    const std::string content = support::read_file(e.path());
    if (content.size() < skip) continue;
    const std::string page = content.substr(skip);
    SCOPED_TRACE(root.string() + ": " + name);
    ++*pages;
    const std::vector<std::string> ours = found_by(true, page);
    const std::vector<std::string> oracle = found_by(false, page);
    const known_difference* k = known(name);
    if (k == nullptr) {
      EXPECT_EQ(ours, oracle);
    } else {
      EXPECT_NE(ours, oracle) << "listed as differing (" << k->reason << "), but they agree";
    }
  }
}

TEST(HtmlDifferential, RealSitesFindTheSameReferencesAsGumbo) {
  // The two sites of fit's end-to-end test, and SQLite's documentation (hand-written pages).
  const char* sites[] = {"/usr/share/doc/python-jinja2-doc/html",
                         "/usr/share/doc/libjson-c-dev/html", "/usr/share/doc/sqlite3"};
  std::string missing;
  for (const char* site : sites) {
    if (!fs::is_directory(site)) {
      missing += std::string(" ") + site;
      continue;
    }
    std::size_t pages = 0;
    compare_pages(site, true, 0, &pages);
    EXPECT_GT(pages, 10u) << site;
  }
  if (!missing.empty()) GTEST_SKIP() << "not installed:" << missing;
}

TEST(HtmlDifferential, FuzzCorpusFindsTheSameReferencesAsGumbo) {
  const fs::path corpus = fs::path(KUV_WEB_SOURCE_DIR) / "fuzz/corpus";
  std::size_t pages = 0;
  compare_pages(corpus / "html_tokenizer_fuzz", false, 1, &pages);
  // Both fuzz targets take their first byte for a choice: the page is the rest.
  compare_pages(corpus / "fit_fuzz", false, 1, &pages);
  EXPECT_GT(pages, 10u);
}

}  // namespace
