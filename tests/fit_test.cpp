// kuv_web fit: a table of small sites, each showing one rule, with DEST's files and the report's
// lines expected exactly (a shortened name's five-letter code stands as "*****": any code will
// do, as long as every reference uses the same name); on each, the builder's explain finds
// nothing left out, a second run gives the same bytes and the site is unchanged.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fit_parts.h"
#include "test_support.h"

namespace {

namespace fs = support::fs;
using support::scratch;

using tree = std::map<std::string, std::string>;  // relative path -> content

struct fit_case {
  const char* label;
  tree site;
  std::vector<std::pair<std::string, std::string>> links;    // path -> link target (POSIX only)
  std::vector<std::pair<std::string, std::string>> renames;  // old path -> new name, "*****"
  tree data;  // DEST/data; "@{old}" is old's new name, "@[old]" the same without its "/"
  std::vector<std::string> report;  // every line but the summary, in order, the same way
  std::string summary;
  int exit_code = 0;
  std::vector<std::string> extra_args = {};
};

constexpr std::string_view CODE = "*****";

bool matches(const std::string& pattern, const std::string& name) {
  const std::size_t star = pattern.find(CODE);
  if (star == std::string::npos) return pattern == name;
  if (name.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i >= star && i < star + CODE.size()) {
      const char c = name[i];
      if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '9'))) return false;
    } else if (name[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

std::string expand(std::string text, const std::map<std::string, std::string>& names) {
  for (const auto& [old, now] : names) {
    for (const auto& [mark, value] :
         {std::pair{"@{" + old + "}", now}, std::pair{"@[" + old + "]", now.substr(1)}}) {
      for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), value);
    }
  }
  return text;
}

tree read_tree(const fs::path& root) {
  tree t;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) {
      t[fs::relative(it->path(), root).generic_string()] = support::read_file(it->path());
    }
  }
  return t;
}

// Every entry with its kind, size and last change: what "unchanged" means for the site.
std::string listing(const fs::path& root) {
  std::string out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status();
    out += fs::relative(it->path(), root).generic_string() + " " +
           std::to_string(static_cast<int>(st.type()));
    if (st.type() == fs::file_type::regular) {
      out += " " + std::to_string(it->file_size()) + " " +
             std::to_string(it->last_write_time().time_since_epoch().count());
    }
    out += "\n";
  }
  return out;
}

std::string small_svg() {
  return "<svg/>";
}
std::string small_svg_url() {
  return "data:image/svg+xml;base64,PHN2Zy8+";
}
std::string big_svg() {
  return "<svg>" + std::string(9000, ' ') + "</svg>";
}

const std::vector<fit_case>& cases() {
  static const std::vector<fit_case> table = {
      {"a site that already fits comes out byte for byte",
       {{"index.html", "<link href=\"style.css\" rel=stylesheet><img src='img/logo.png'>\n"},
        {"style.css", "body { background: url(img/logo.png) }\n"},
        {"img/logo.png", "PNG"}},
       {},
       {},
       {{"index.html", "<link href=\"style.css\" rel=stylesheet><img src='img/logo.png'>\n"},
        {"style.css", "body { background: url(img/logo.png) }\n"},
        {"img/logo.png", "PNG"}},
       {},
       "fit: 3 files written, 0 renamed, 0 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a name over 29 bytes is shortened, and so is its reference",
       {{"index.html", "<script src=\"a_very_long_script_name_here.js\"></script>\n"},
        {"a_very_long_script_name_here.js", "var x = 1;\n"}},
       {},
       {{"a_very_long_script_name_here.js", "/a_very_long_script_-*****.js"}},
       {{"index.html", "<script src=\"@[a_very_long_script_name_here.js]\"></script>\n"},
        {"@[a_very_long_script_name_here.js]", "var x = 1;\n"}},
       {"renamed: a_very_long_script_name_here.js as @{a_very_long_script_name_here.js}",
        "rewritten: index.html:1: a_very_long_script_name_here.js -> "
        "@[a_very_long_script_name_here.js]"},
       "fit: 2 files written, 1 renamed, 1 reference rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a dotted name loses its inner dots; query and fragment are kept",
       {{"index.html", "<script src=\"jquery.min.js?v=3#top\"></script>\n"},
        {"jquery.min.js", "//"}},
       {},
       {{"jquery.min.js", "/jquery_min.js"}},
       {{"index.html", "<script src=\"jquery_min.js?v=3#top\"></script>\n"},
        {"jquery_min.js", "//"}},
       {"renamed: jquery.min.js as /jquery_min.js",
        "rewritten: index.html:1: jquery.min.js -> jquery_min.js"},
       "fit: 2 files written, 1 renamed, 1 reference rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a deep folder joins its first-level folder; ../ works both ways",
       {{"index.html", "<link href=\"a/b/c.css\"><a href=\"a/b/page.html\">p</a>\n"},
        {"a/b/c.css",
         "@import 'e.css';\nx { background: url(../d.png) }\ny { background: "
         "url(\"../../top.png\") }\n"},
        {"a/b/e.css", "z{}"},
        {"a/b/page.html", "<a href=\"../../index.html\">i</a><link href=c.css>\n"},
        {"a/d.png", "D"},
        {"top.png", "T"}},
       {},
       {{"a/b/c.css", "/a/b_c.css"},
        {"a/b/e.css", "/a/b_e.css"},
        {"a/b/page.html", "/a/b_page.html"}},
       {{"index.html", "<link href=\"a/b_c.css\"><a href=\"a/b_page.html\">p</a>\n"},
        {"a/b_c.css",
         "@import 'b_e.css';\nx { background: url(d.png) }\ny { background: "
         "url(\"../top.png\") }\n"},
        {"a/b_e.css", "z{}"},
        {"a/b_page.html", "<a href=\"../index.html\">i</a><link href=b_c.css>\n"},
        {"a/d.png", "D"},
        {"top.png", "T"}},
       {"renamed: a/b/c.css as /a/b_c.css", "renamed: a/b/e.css as /a/b_e.css",
        "renamed: a/b/page.html as /a/b_page.html", "rewritten: a/b/c.css:1: e.css -> b_e.css",
        "rewritten: a/b/c.css:2: ../d.png -> d.png",
        "rewritten: a/b/c.css:3: ../../top.png -> ../top.png",
        "rewritten: a/b/page.html:1: ../../index.html -> ../index.html",
        "rewritten: a/b/page.html:1: c.css -> b_c.css",
        "rewritten: index.html:1: a/b/c.css -> a/b_c.css",
        "rewritten: index.html:1: a/b/page.html -> a/b_page.html"},
       "fit: 6 files written, 3 renamed, 7 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {".htm, .jpeg and mixed case become extensions the builder takes",
       {{"index.html", "<a href=page.htm>p</a><img src=photo.jpeg><img src=\"Logo.PnG\">\n"},
        {"page.htm", "P"},
        {"photo.jpeg", "J"},
        {"Logo.PnG", "L"}},
       {},
       {{"Logo.PnG", "/Logo.png"}, {"page.htm", "/page.html"}, {"photo.jpeg", "/photo.jpg"}},
       {{"index.html", "<a href=page.html>p</a><img src=photo.jpg><img src=\"Logo.png\">\n"},
        {"page.html", "P"},
        {"photo.jpg", "J"},
        {"Logo.png", "L"}},
       {"renamed: Logo.PnG as /Logo.png", "renamed: page.htm as /page.html",
        "renamed: photo.jpeg as /photo.jpg", "rewritten: index.html:1: page.htm -> page.html",
        "rewritten: index.html:1: photo.jpeg -> photo.jpg",
        "rewritten: index.html:1: Logo.PnG -> Logo.png"},
       "fit: 4 files written, 3 renamed, 3 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a shortened name that meets another gets a code; so does a case-only twin, but never "
       "/index.html",
       {{"index.html", "<img src=a.b.png><img src=a_b.png><img src=Logo.png><img src=logo.png>\n"},
        {"a.b.png", "1"},
        {"a_b.png", "2"},
        {"Logo.png", "3"},
        {"logo.png", "4"},
        {"INDEX.HTML", "5"}},
       {},
       {{"INDEX.HTML", "/INDEX-*****.html"},
        {"a.b.png", "/a_b-*****.png"},
        {"logo.png", "/logo-*****.png"}},
       {{"index.html",
         "<img src=@[a.b.png]><img src=a_b.png><img src=Logo.png><img src=@[logo.png]>\n"},
        {"@[a.b.png]", "1"},
        {"a_b.png", "2"},
        {"Logo.png", "3"},
        {"@[logo.png]", "4"},
        {"@[INDEX.HTML]", "5"}},
       {"renamed: INDEX.HTML as @{INDEX.HTML}", "renamed: a.b.png as @{a.b.png}",
        "renamed: logo.png as @{logo.png}", "rewritten: index.html:1: a.b.png -> @[a.b.png]",
        "rewritten: index.html:1: logo.png -> @[logo.png]"},
       "fit: 6 files written, 3 renamed, 2 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"every kind of reference in a page",
       {{"index.html",
         "<img src=\"img/p.q.png\" srcset=\"img/p.q.png 1x, img/p.q.png?x=1 2x\">\n"
         "<video poster='img/p.q.png'></video><object data=img/p.q.png></object>\n"
         "<form action=\"/img/p.q.png#f\"></form>\n"
         "<meta http-equiv=\"refresh\" content=\"5; url=img/p.q.png\">\n"
         "<div style=\"background: url(img/p.q.png)\"></div>\n"
         "<style>p { background: url('img/p.q.png') }</style>\n"
         "<script>var a = 'img/p.q.png', b = \"/img/p.q.png\", c = `img/p.q.png`, d = "
         "`img/${a}`;\nimport(\"./img/p.q.png\"); var n = 'img/none.png'; // 'img/p.q.png'\n"
         "</script>\n"},
        {"img/p.q.png", "P"}},
       {},
       {{"img/p.q.png", "/img/p_q.png"}},
       {{"index.html",
         "<img src=\"img/p_q.png\" srcset=\"img/p_q.png 1x, img/p_q.png?x=1 2x\">\n"
         "<video poster='img/p_q.png'></video><object data=img/p_q.png></object>\n"
         "<form action=\"/img/p_q.png#f\"></form>\n"
         "<meta http-equiv=\"refresh\" content=\"5; url=img/p_q.png\">\n"
         "<div style=\"background: url(img/p_q.png)\"></div>\n"
         "<style>p { background: url('img/p_q.png') }</style>\n"
         "<script>var a = 'img/p_q.png', b = \"/img/p_q.png\", c = `img/p_q.png`, d = "
         "`img/${a}`;\nimport(\"./img/p_q.png\"); var n = 'img/none.png'; // 'img/p.q.png'\n"
         "</script>\n"},
        {"img/p_q.png", "P"}},
       {"renamed: img/p.q.png as /img/p_q.png",
        "rewritten: index.html:1: img/p.q.png -> img/p_q.png",
        "rewritten: index.html:1: img/p.q.png -> img/p_q.png",
        "rewritten: index.html:1: img/p.q.png -> img/p_q.png",
        "rewritten: index.html:2: img/p.q.png -> img/p_q.png",
        "rewritten: index.html:2: img/p.q.png -> img/p_q.png",
        "rewritten: index.html:3: /img/p.q.png -> /img/p_q.png",
        "rewritten: index.html:4: img/p.q.png -> img/p_q.png",
        "rewritten: index.html:5: img/p.q.png -> img/p_q.png",
        "rewritten: index.html:6: img/p.q.png -> img/p_q.png",
        "rewritten: index.html:7: img/p.q.png -> img/p_q.png",
        "rewritten: index.html:7: /img/p.q.png -> /img/p_q.png",
        "rewritten: index.html:7: img/p.q.png -> img/p_q.png",
        "rewritten: index.html:8: ./img/p.q.png -> ./img/p_q.png"},
       "fit: 2 files written, 1 renamed, 13 references rewritten, 0 inlined, 0 unresolved, 0 "
       "files not carried"},
      {"entities, every CSS quoting and @import, module specifiers; escapes, regular "
       "expressions and comments are left",
       {{"index.html", "<a href=\"p.q.html?a=1&amp;b=2#t\">x</a>\n"},
        {"s.css",
         "@import url(\"p.q.css\");\n@import \"p.q.css\" screen;\na{b:url( 'p.q.png' )}\n"},
        {"m.js",
         "import x from './p.q.js';\nexport * from \"/p.q.js\";\nconst e = 'p.q\\x2epng', r = "
         "/'p.q.png'/; // \"p.q.png\"\n"},
        {"p.q.html", "H"},
        {"p.q.css", "C"},
        {"p.q.png", "P"},
        {"p.q.js", "J"}},
       {},
       {{"p.q.css", "/p_q.css"},
        {"p.q.html", "/p_q.html"},
        {"p.q.js", "/p_q.js"},
        {"p.q.png", "/p_q.png"}},
       {{"index.html", "<a href=\"p_q.html?a=1&amp;b=2#t\">x</a>\n"},
        {"s.css",
         "@import url(\"p_q.css\");\n@import \"p_q.css\" screen;\na{b:url( 'p_q.png' )}\n"},
        {"m.js",
         "import x from './p_q.js';\nexport * from \"/p_q.js\";\nconst e = 'p.q\\x2epng', r = "
         "/'p.q.png'/; // \"p.q.png\"\n"},
        {"p_q.html", "H"},
        {"p_q.css", "C"},
        {"p_q.png", "P"},
        {"p_q.js", "J"}},
       {"renamed: p.q.css as /p_q.css", "renamed: p.q.html as /p_q.html",
        "renamed: p.q.js as /p_q.js", "renamed: p.q.png as /p_q.png",
        "rewritten: index.html:1: p.q.html -> p_q.html", "rewritten: m.js:1: ./p.q.js -> ./p_q.js",
        "rewritten: m.js:2: /p.q.js -> /p_q.js", "rewritten: s.css:1: p.q.css -> p_q.css",
        "rewritten: s.css:2: p.q.css -> p_q.css", "rewritten: s.css:3: p.q.png -> p_q.png"},
       "fit: 7 files written, 4 renamed, 6 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a style attribute whose quotes are character references",
       {{"index.html", "<p style=\"background: url(&quot;a.b.png&quot;)\">x</p>\n"},
        {"a.b.png", "A"}},
       {},
       {{"a.b.png", "/a_b.png"}},
       {{"index.html", "<p style=\"background: url(&quot;a_b.png&quot;)\">x</p>\n"},
        {"a_b.png", "A"}},
       {"renamed: a.b.png as /a_b.png", "rewritten: index.html:1: a.b.png -> a_b.png"},
       "fit: 2 files written, 1 renamed, 1 reference rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"misnested markup, which the parser mends with copies of an element, is rewritten once",
       {{"index.html", "<a href=\"a.b.png\"><p>x</a>\n"}, {"a.b.png", "A"}},
       {},
       {{"a.b.png", "/a_b.png"}},
       {{"index.html", "<a href=\"a_b.png\"><p>x</a>\n"}, {"a_b.png", "A"}},
       {"renamed: a.b.png as /a_b.png", "rewritten: index.html:1: a.b.png -> a_b.png"},
       "fit: 2 files written, 1 renamed, 1 reference rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a script's string resolves against its own folder, or else the top",
       {{"js/app.js", "var a = 'img/p.q.png', b = 'n.o.png', c = 'p.q.png';\n"},
        {"js/n.o.png", "N"},
        {"img/p.q.png", "P"}},
       {},
       {{"img/p.q.png", "/img/p_q.png"}, {"js/n.o.png", "/js/n_o.png"}},
       {{"js/app.js", "var a = 'img/p_q.png', b = 'n_o.png', c = 'p.q.png';\n"},
        {"js/n_o.png", "N"},
        {"img/p_q.png", "P"}},
       {"renamed: img/p.q.png as /img/p_q.png", "renamed: js/n.o.png as /js/n_o.png",
        "rewritten: js/app.js:1: img/p.q.png -> img/p_q.png",
        "rewritten: js/app.js:1: n.o.png -> n_o.png"},
       "fit: 3 files written, 2 renamed, 2 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"<base href> resolves the page's references, which then go root-relative",
       {{"sub/page.html", "<base href=\"../\"><img src=\"img/p.q.png\"><a href=\"#x\">x</a>\n"},
        {"img/p.q.png", "P"}},
       {},
       {{"img/p.q.png", "/img/p_q.png"}},
       {{"sub/page.html", "<base href=\"../\"><img src=\"/img/p_q.png\"><a href=\"#x\">x</a>\n"},
        {"img/p_q.png", "P"}},
       {"renamed: img/p.q.png as /img/p_q.png",
        "rewritten: sub/page.html:1: img/p.q.png -> /img/p_q.png"},
       "fit: 2 files written, 1 renamed, 1 reference rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a reference to nothing is reported and left; outside and absolute ones are left",
       {{"index.html",
         "<img src=missing.png><img src=../../up.png><img src=http://x.test/a.b.png>"
         "<img src=//x.test/a.png><a href=mailto:a@b.test>m</a>\n"}},
       {},
       {},
       {{"index.html",
         "<img src=missing.png><img src=../../up.png><img src=http://x.test/a.b.png>"
         "<img src=//x.test/a.png><a href=mailto:a@b.test>m</a>\n"}},
       {"unresolved: index.html:1: missing.png"},
       "fit: 1 file written, 0 renamed, 0 references rewritten, 0 inlined, 1 unresolved, 0 files "
       "not carried"},
      {"a small svg is inlined in HTML and CSS; an unreferenced text file is summed up",
       {{"index.html", "<link rel=icon href=\"icon.svg\"><link rel=stylesheet href=s.css>\n"},
        {"s.css", "a { background: url(icon.svg#a) }\n"},
        {"icon.svg", small_svg()},
        {"notes.txt", "n"}},
       {},
       {},
       {{"index.html",
         "<link rel=icon href=\"" + small_svg_url() + "\"><link rel=stylesheet href=s.css>\n"},
        {"s.css", "a { background: url(" + small_svg_url() + "#a) }\n"}},
       {"inlined: index.html:1: icon.svg (6 bytes)", "inlined: s.css:1: icon.svg (6 bytes)",
        "not carried, referred to by nothing: 1 file (.txt 1)"},
       "fit: 2 files written, 0 renamed, 0 references rewritten, 2 inlined, 0 unresolved, 1 file "
       "not carried"},
      {"a large svg is not carried and reported with every file that refers to it",
       {{"index.html", "<img src=\"big.svg\">\n<script>var s = 'big.svg';</script>\n"},
        {"s.css", "a { background: url(big.svg) }\n"},
        {"big.svg", big_svg()}},
       {},
       {},
       {{"index.html", "<img src=\"big.svg\">\n<script>var s = 'big.svg';</script>\n"},
        {"s.css", "a { background: url(big.svg) }\n"}},
       {"not carried: big.svg: .svg is not a packed type, and its 9011 bytes are over the "
        "inline limit of 8192; referred to by index.html:1 index.html:2 s.css:1"},
       "fit: 2 files written, 0 renamed, 0 references rewritten, 0 inlined, 0 unresolved, 1 file "
       "not carried",
       1},
      {"a small file that only a script refers to is not carried",
       {{"index.html", "<script>var i = 'icon.svg';</script>\n"}, {"icon.svg", small_svg()}},
       {},
       {},
       {{"index.html", "<script>var i = 'icon.svg';</script>\n"}},
       {"not carried: icon.svg: .svg is not a packed type, and is inlined only in HTML attributes "
        "and CSS, outside the dynamic region; referred to by index.html:1"},
       "fit: 1 file written, 0 renamed, 0 references rewritten, 0 inlined, 0 unresolved, 1 file "
       "not carried",
       1},
      {"--inline-limit raises the limit",
       {{"s.css", "a { background: url(big.svg) }\n"}, {"big.svg", big_svg()}},
       {},
       {},
       {{"s.css", "a { background: url(data:image/svg+xml;base64,PHN2Zz4g"}},
       {"inlined: s.css:1: big.svg (9011 bytes)"},
       "fit: 1 file written, 0 renamed, 0 references rewritten, 1 inlined, 0 unresolved, 0 files "
       "not carried",
       0,
       {"--inline-limit", "10000"}},
      {"the dynamic region is never touched; a reference beside it is rewritten",
       {{"index.html", "<img src=\"a.b.png\">/*<% <img src=\"a.b.png\"> %>*/<img src=a.b.png>\n"},
        {"a.b.png", "A"}},
       {},
       {{"a.b.png", "/a_b.png"}},
       {{"index.html", "<img src=\"a_b.png\">/*<% <img src=\"a.b.png\"> %>*/<img src=a_b.png>\n"},
        {"a_b.png", "A"}},
       {"renamed: a.b.png as /a_b.png", "rewritten: index.html:1: a.b.png -> a_b.png",
        "in the dynamic region, left as it is: index.html:1: a.b.png",
        "rewritten: index.html:1: a.b.png -> a_b.png"},
       "fit: 2 files written, 1 renamed, 2 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a link inside the site is followed (a loop once); one out of it, or to nothing, is not "
       "carried",
       {{"index.html", "<img src=in.png><img src=out.png>\n"}, {"img/real.png", "R"}},
       {{"in.png", "img/real.png"},
        {"out.png", "../outside.png"},
        {"gone.png", "nothing.png"},
        {"img/loop", ".."}},
       {},
       {{"index.html", "<img src=in.png><img src=out.png>\n"},
        {"in.png", "R"},
        {"img/real.png", "R"}},
       {"not carried: gone.png: a link that leads nowhere",
        "not carried: out.png: a link that leads out of the site; referred to by index.html:1"},
       "fit: 3 files written, 0 renamed, 0 references rewritten, 0 inlined, 0 unresolved, 2 files "
       "not carried",
       1},
  };
  return table;
}

class FitTable : public testing::TestWithParam<std::size_t> {};

TEST_P(FitTable, WritesTheFilesAndTheReport) {
  const fit_case& c = cases()[GetParam()];
  SCOPED_TRACE(c.label);
#ifdef _WIN32
  // Windows' file system holds one file for two names that differ only in case.
  std::set<std::string> folded;
  for (const auto& [path, content] : c.site) {
    std::string key = path;
    for (char& ch : key)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!folded.insert(key).second) GTEST_SKIP() << "names that differ only in case";
  }
#endif
  scratch dir;
  for (const auto& [path, content] : c.site)
    support::write_file(dir / ("site/" + path), content);
  if (!c.links.empty()) {
#ifdef _WIN32
    GTEST_SKIP() << "links are made on the build machine only";
#else
    support::write_file(dir / "outside.png", "O");
    for (const auto& [path, target] : c.links)
      fs::create_symlink(target, dir / ("site/" + path));
#endif
  }
  const std::string before = listing(dir / "site");
  std::vector<std::string> args = {"fit", "site", "dest"};
  args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
  const support::run_result r = support::run_kuv_web(args, dir.root);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.output << r.errors;
  EXPECT_EQ(r.errors, "");

  // The new names the report gives, checked against the patterns.
  std::map<std::string, std::string> names;
  std::vector<std::string> lines = support::lines_of(r.output);
  for (const std::string& line : lines) {
    const std::size_t as = line.find(" as ");
    if (line.rfind("renamed: ", 0) == 0 && as != std::string::npos) {
      names[line.substr(9, as - 9)] = line.substr(as + 4);
    }
  }
  ASSERT_EQ(names.size(), c.renames.size()) << r.output;
  for (const auto& [old, pattern] : c.renames) {
    ASSERT_EQ(names.count(old), 1u) << old;
    EXPECT_TRUE(matches(pattern, names[old])) << names[old] << " is not " << pattern;
    EXPECT_LE(names[old].size(), 29u);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), c.summary);
  lines.pop_back();
  std::vector<std::string> expected;
  for (const std::string& line : c.report)
    expected.push_back(expand(line, names));
  EXPECT_EQ(lines, expected);

  tree want;
  for (const auto& [path, content] : c.data)
    want[expand(path, names)] = expand(content, names);
  tree got = read_tree(dir / "dest/data");
  if (std::string(c.label).find("--inline-limit") != std::string::npos) {
    // The data URL is long: its start says enough.
    got["s.css"] = got["s.css"].substr(0, want["s.css"].size());
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(fs::is_directory(dir / "dest/out"));
  EXPECT_TRUE(fs::is_empty(dir / "dest/out"));

  // The builder takes all of it, a second run gives the same bytes, the site is as it was.
  const support::run_result explained = support::run_kuv_web({"explain", "dest/data"}, dir.root);
  EXPECT_EQ(explained.exit_code, 0) << explained.output;
  args[2] = "again";
  const support::run_result second = support::run_kuv_web(args, dir.root);
  EXPECT_EQ(second.output, r.output);
  EXPECT_EQ(read_tree(dir / "again"), read_tree(dir / "dest"));
  EXPECT_EQ(listing(dir / "site"), before);
}

INSTANTIATE_TEST_SUITE_P(Sites, FitTable, testing::Range(std::size_t{0}, cases().size()));

TEST(Fit, UsageErrors) {
  scratch dir;
  support::write_file(dir / "site/index.html", "i");
  support::write_file(dir / "full/x", "x");
  struct usage {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<usage> usages = {
      {{"fit", "none", "dest"}, "kuv_web fit: none: not a folder\n"},
      {{"fit", "site", "full"}, "kuv_web fit: full: exists and is not empty\n"},
      {{"fit", "site", "site/dest"}, "kuv_web fit: site/dest: lies inside the site\n"},
  };
  for (const usage& u : usages) {
    const support::run_result r = support::run_kuv_web(u.args, dir.root);
    EXPECT_EQ(r.exit_code, 2) << u.args[1];
    EXPECT_EQ(r.errors, u.error);
    EXPECT_EQ(r.output, "");
  }
  EXPECT_FALSE(fs::exists(dir / "dest"));
  EXPECT_FALSE(fs::exists(dir / "site/dest"));
}

// A folder of DEST/data swapped for a link to a folder outside while fit writes: a fixture
// preloaded into kuv_web renames the link into place the moment fit creates DEST/data/a.html,
// before it makes DEST/data/z for z/b.png. Nothing may land outside DEST; the run fails.
TEST(Fit, NeverWritesThroughALinkPutIntoDest) {
#ifndef KUV_WEB_SWAP_FAULT_PATH
  GTEST_SKIP() << "the swap is preloaded into a native Linux build only";
#else
  support::scratch dir;
  support::write_file(dir / "site/a.html", "<img src=z/b.png>\n");
  support::write_file(dir / "site/z/b.png", "B");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dir / "link");
  support::run_options opts;
  opts.capture_stderr = true;
  opts.env = {std::string("LD_PRELOAD=") + KUV_WEB_SWAP_FAULT_PATH, "KUV_WEB_SWAP_WHEN=a.html",
              "KUV_WEB_SWAP_FROM=link", "KUV_WEB_SWAP_TO=dest/data/z",
              "ASAN_OPTIONS=verify_asan_link_order=0"};
  const support::run_result r = support::run_kuv_web({"fit", "site", "dest"}, dir.root, opts);
  EXPECT_FALSE(fs::exists(dir / "link")) << "the fixture did not swap";
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_EQ(r.exit_code, 1) << r.output << r.errors;
  EXPECT_EQ(r.errors, "kuv_web fit: dest/data/z/b.png: cannot write it\n");
#endif
}

}  // namespace
