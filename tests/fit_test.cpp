// kuv_web fit: a table of small sites, each showing one rule, with DEST's files and the report's
// lines expected exactly (a shortened name's five-letter code stands as "*****": any code will
// do, as long as every reference uses the same name); on each, the builder's explain finds
// nothing left out, a second run gives the same bytes and the site is unchanged.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fit_parts.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace {

namespace fs = support::fs;
using support::scratch;

using tree = std::map<std::string, std::string>;  // relative path -> content

// One row of the table: a site to build, and all that one run of fit on it must give. The rows
// fill the fields by position, so the order here is part of every row. A row that needs a late
// field has to spell out the ones before it: one with posix_names writes 0 and {} for the exit
// code and the extra arguments first.
struct fit_case {
  // Shown when a check fails. The test also searches it for "--inline-limit" and then compares the
  // start of s.css instead of the whole, so new words in a label can change what is checked.
  const char* label;
  // Paths are relative to the site's folder. A folder exists here by the files in it, so a row
  // cannot describe an empty one.
  tree site;
  // Each target goes into the link as it stands and is followed from the link's own folder:
  // img/loop with ".." leads back to the site itself, and out.png with "../outside.png" to the
  // file the test puts beside the site.
  std::vector<std::pair<std::string, std::string>> links;    // path -> link target (POSIX only)
  // Has to list every rename, since the test compares the count with the report's. The old path is
  // written as the report escapes it, the new name with its leading "/".
  std::vector<std::pair<std::string, std::string>> renames;  // old path -> new name, "*****"
  // This is the whole content of the folder: a file that fit writes and the row does not list
  // fails it, just as a missing one does. The marks are replaced in the paths as well as in the
  // contents.
  tree data;  // DEST/data; "@{old}" is old's new name, "@[old]" the same without its "/"
  // Compared as a list, so a line too many, too few or out of place fails the row.
  std::vector<std::string> report;  // every line after the summary, in order, the same way
  // Must equal the report's first line as it stands; no marks are replaced in it.
  std::string summary;
  // The rows expect 1 where a file that something refers to is not carried, or where paths built
  // by a script or named by a search index would break. References to nothing, and files that
  // nothing refers to, leave it at 0.
  int exit_code = 0;
  // Added after "fit site dest", on the first run and on the second.
  std::vector<std::string> extra_args = {};
  // Names that only POSIX file systems hold: any bytes, twins in case beyond ASCII, Windows'
  // device names.
  bool posix_names = false;
};

// Its length counts as well as its text: matches() lets as many characters of the name vary as
// this has, so a pattern is exactly as long as the name it stands for.
constexpr std::string_view CODE = "*****";

// Compares character by character at equal positions. In "/con-*****.html" the mark covers
// positions 5 to 9, so "/con-ab2cd.html" matches, while "/con-ab1cd.html" does not, because 1 is
// not a character of a code.
bool matches(const std::string& pattern, const std::string& name) {
  // The first mark is the one that counts; a second in the same pattern would be compared as plain
  // asterisks.
  const std::size_t star = pattern.find(CODE);
  if (star == std::string::npos) return pattern == name;
  // The loop reads both strings at the same index, so the lengths have to agree before it starts.
  if (name.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i >= star && i < star + CODE.size()) {
      const char c = name[i];
      // A code is made of a to z and 2 to 9: capitals, 0, 1 and punctuation are refused.
      if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '9'))) return false;
    } else if (name[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

// Puts the names that this run chose into an expected text. If con.html became /con-ab2cd.html,
// "href=@[con.html]" turns into "href=con-ab2cd.html" and "as @{con.html}" into "as
// /con-ab2cd.html". As the same map serves the report, the paths and the contents, a reference
// that used another code than its file would show up as a difference.
std::string expand(std::string text, const std::map<std::string, std::string>& names) {
  // A mark whose old path is not in the map stays in the text, and the comparison then fails with
  // the mark in plain view.
  for (const auto& [old, now] : names) {
    // The second form drops the first character, the "/" that the report puts before a new name;
    // the name must not be empty, or substr would throw.
    for (const auto& [mark, value] :
         {std::pair{"@{" + old + "}", now}, std::pair{"@[" + old + "]", now.substr(1)}}) {
      // The search goes on from the start of the value just put in, so it ends because a new name
      // does not contain its own mark.
      for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// Gives the regular files below root with their contents. Folders leave no trace in the map, and a
// link to a file counts as a file with its target's content. A root that does not exist gives an
// empty map, not an exception.
tree read_tree(const fs::path& root) {
  tree t;
  std::error_code ec;
  // increment with an error code ends the walk on a failure, where ++ would throw out of the test.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) {
      // generic_string writes "/" on Windows too, as the paths in the table do.
      t[fs::relative(it->path(), root).generic_string()] = support::read_file(it->path());
    }
  }
  return t;
}

// Every entry with its kind, size and last change: what "unchanged" means for the site.
std::string listing(const fs::path& root) {
  // The entries stand in the order the file system gives them, unsorted. That suits comparing a
  // folder with itself at two moments, not with a copy of it.
  std::string out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // The status of the entry itself: a link is listed as a link, whatever it leads to, and one
    // that leads nowhere is listed as well.
    const fs::file_status st = it->symlink_status();
    out += fs::relative(it->path(), root).generic_string() + " " +
           std::to_string(static_cast<int>(st.type()));
    // Size and time are taken for regular files alone; a folder or a link shows by its path and
    // kind.
    if (st.type() == fs::file_type::regular) {
      out += " " + std::to_string(it->file_size()) + " " +
             std::to_string(it->last_write_time().time_since_epoch().count());
    }
    out += "\n";
  }
  return out;
}

// Six bytes, the number that the "inlined" lines of the report give. small_svg_url() holds the
// same bytes encoded, so the two change together.
std::string small_svg() {
  return "<svg/>";
}
// The base64 of small_svg(): "<sv" gives PHN2 and "g/>" gives Zy8+. Six bytes are two whole groups
// of three, so no "=" follows.
std::string small_svg_url() {
  return "data:image/svg+xml;base64,PHN2Zy8+";
}
// 5 + 9000 + 6 = 9011 bytes, which is over the limit of 8192 that the report quotes and under the
// 10000 that another row passes with --inline-limit. The same file is therefore left out in one
// row and inlined in the other.
std::string big_svg() {
  return "<svg>" + std::string(9000, ' ') + "</svg>";
}

// Each row is a rule with its outcome worked out by hand. In the report, lines about files not
// carried or paths that would break come first, then the renames sorted by old path byte by byte
// (INDEX.HTML before a.b.png), then what was done to the references, by file and by position in
// it. A reference is rewritten only where the old text no longer leads to the right file.
const std::vector<fit_case>& cases() {
  // Take the deep folder's row. a/b/c.css moves to a/b_c.css, one folder up, so "../d.png" becomes
  // "d.png". Its "../../top.png" now climbs one step past the top, where ".." has no effect, and
  // still names top.png, so it stays and has no line in the report. That leaves 5 references
  // rewritten: two in the style sheet, one in the page beside it and two in index.html.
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
      {"two names that are one where case does not count (Latin-1 too): the second is renamed",
       {{"index.html", "<a href=\"\xc3\x84.html\">A</a><a href=\"\xc3\xa4.html\">a</a>\n"},
        {"\xc3\x84.html", "A"},
        {"\xc3\xa4.html", "a"}},
       {},
       {{"\xc3\xa4.html", "/__.html"}},
       {{"index.html", "<a href=\"\xc3\x84.html\">A</a><a href=\"__.html\">a</a>\n"},
        {"\xc3\x84.html", "A"},
        {"__.html", "a"}},
       {"renamed: \xc3\xa4.html as /__.html", "rewritten: index.html:1: \xc3\xa4.html -> __.html"},
       "fit: 3 files written, 1 renamed, 1 reference rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried",
       0,
       {},
       true},
      {"names that Windows keeps for a device are renamed, in a file and in a folder",
       {{"index.html", "<a href=con.html>c</a><img src=aux/x.png>\n"},
        {"con.html", "C"},
        {"aux/x.png", "X"}},
       {},
       {{"con.html", "/con-*****.html"}, {"aux/x.png", "/aux_/x.png"}},
       {{"index.html", "<a href=@[con.html]>c</a><img src=aux_/x.png>\n"},
        {"@[con.html]", "C"},
        {"aux_/x.png", "X"}},
       {"renamed: aux/x.png as /aux_/x.png", "renamed: con.html as @{con.html}",
        "rewritten: index.html:1: con.html -> @[con.html]",
        "rewritten: index.html:1: aux/x.png -> aux_/x.png"},
       "fit: 3 files written, 2 renamed, 2 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried",
       0,
       {},
       true},
      {"a name that is not UTF-8 is renamed (POSIX names)",
       {{"index.html", "<img src=\"sub/\xff\xfe.png\">\n"}, {"sub/\xff\xfe.png", "P"}},
       {},
       {{"sub/\\xff\\xfe.png", "/sub/__.png"}},  // the old name as the report escapes it
       {{"index.html", "<img src=\"sub/__.png\">\n"}, {"sub/__.png", "P"}},
       {"renamed: sub/\\xff\\xfe.png as /sub/__.png",
        "rewritten: index.html:1: sub/\\xff\\xfe.png -> sub/__.png"},
       "fit: 2 files written, 1 renamed, 1 reference rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried",
       0,
       {},
       true},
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
      {"a deep folder joins its first-level folder; ../ works both ways, and a \"..\" at the top "
       "stays there",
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
         "url(\"../../top.png\") }\n"},
        {"a/b_e.css", "z{}"},
        {"a/b_page.html", "<a href=\"../../index.html\">i</a><link href=b_c.css>\n"},
        {"a/d.png", "D"},
        {"top.png", "T"}},
       {"renamed: a/b/c.css as /a/b_c.css", "renamed: a/b/e.css as /a/b_e.css",
        "renamed: a/b/page.html as /a/b_page.html", "rewritten: a/b/c.css:1: e.css -> b_e.css",
        "rewritten: a/b/c.css:2: ../d.png -> d.png", "rewritten: a/b/page.html:1: c.css -> b_c.css",
        "rewritten: index.html:1: a/b/c.css -> a/b_c.css",
        "rewritten: index.html:1: a/b/page.html -> a/b_page.html"},
       "fit: 6 files written, 3 renamed, 5 references rewritten, 0 inlined, 0 unresolved, 0 files "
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
      {"a reference to nothing is reported and left (\"..\" at the top stays at the top); absolute "
       "ones are left",
       {{"index.html",
         "<img src=missing.png><img src=../../up.png><img src=http://x.test/a.b.png>"
         "<img src=//x.test/a.png><a href=mailto:a@b.test>m</a>\n"}},
       {},
       {},
       {{"index.html",
         "<img src=missing.png><img src=../../up.png><img src=http://x.test/a.b.png>"
         "<img src=//x.test/a.png><a href=mailto:a@b.test>m</a>\n"}},
       {"unresolved: missing.png: 1 reference: index.html:1",
        "unresolved: up.png: 1 reference: index.html:1"},
       "fit: 1 file written, 0 renamed, 0 references rewritten, 0 inlined, 2 unresolved, 0 files "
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
       {"not carried, referred to by nothing: 1 file (.txt 1)",
        "inlined: index.html:1: icon.svg (6 bytes)", "inlined: s.css:1: icon.svg (6 bytes)"},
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
        "inline limit of 8192; 3 references: index.html:1 index.html:2 s.css:1"},
       "fit: 2 files written, 0 renamed, 0 references rewritten, 0 inlined, 0 unresolved, 1 file "
       "not carried",
       1},
      {"a small file that only a script refers to is not carried",
       {{"index.html", "<script>var i = 'icon.svg';</script>\n"}, {"icon.svg", small_svg()}},
       {},
       {},
       {{"index.html", "<script>var i = 'icon.svg';</script>\n"}},
       {"not carried: icon.svg: .svg is not a packed type, and is inlined only in HTML attributes "
        "and CSS, outside the dynamic region; 1 reference: index.html:1"},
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
       {"not carried: out.png: a link that leads out of the site; 1 reference: index.html:1",
        "not carried: gone.png: a link that leads nowhere"},
       "fit: 3 files written, 0 renamed, 0 references rewritten, 0 inlined, 0 unresolved, 2 files "
       "not carried",
       1},
      {"a moved page's relative <base> is made to name the same folder from its new place",
       {{"a/b/page.html", "<base href=\"../\"><img src=\"pic.png\"><img src=\"c/x.y.png\">\n"},
        {"a/pic.png", "P"},
        {"a/c/x.y.png", "X"}},
       {},
       {{"a/b/page.html", "/a/b_page.html"}, {"a/c/x.y.png", "/a/c_x_y.png"}},
       {{"a/b_page.html", "<base href=\"./\"><img src=\"pic.png\"><img src=\"/a/c_x_y.png\">\n"},
        {"a/pic.png", "P"},
        {"a/c_x_y.png", "X"}},
       {"renamed: a/b/page.html as /a/b_page.html", "renamed: a/c/x.y.png as /a/c_x_y.png",
        "rewritten: a/b/page.html:1: ../ -> ./",
        "rewritten: a/b/page.html:1: c/x.y.png -> /a/c_x_y.png"},
       "fit: 3 files written, 2 renamed, 2 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"\"/..\" stays at the top and \"\\\" is \"/\", as browsers read them",
       {{"index.html", "<link href=\"/../sub/deep/t.css\"><link href=\"sub\\deep\\a.b.c.css\">\n"},
        {"sub/deep/t.css", "t"},
        {"sub/deep/a.b.c.css", "a"}},
       {},
       {{"sub/deep/a.b.c.css", "/sub/deep_a_b_c.css"}, {"sub/deep/t.css", "/sub/deep_t.css"}},
       {{"index.html", "<link href=\"/sub/deep_t.css\"><link href=\"sub/deep_a_b_c.css\">\n"},
        {"sub/deep_t.css", "t"},
        {"sub/deep_a_b_c.css", "a"}},
       {"renamed: sub/deep/a.b.c.css as /sub/deep_a_b_c.css",
        "renamed: sub/deep/t.css as /sub/deep_t.css",
        "rewritten: index.html:1: /../sub/deep/t.css -> /sub/deep_t.css",
        // The report escapes a "\\" as everywhere else.
        "rewritten: index.html:1: sub\\\\deep\\\\a.b.c.css -> sub/deep_a_b_c.css"},
       "fit: 3 files written, 2 renamed, 2 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a folder that a script builds paths into moves whole under one new prefix; a whole URL in "
       "the markup a script writes is rewritten",
       {{"index.html",
         "<script>\nvar h = \"<img src='images/foreignlogos/\"; h += logos[i].src;\n"
         "var k = \"<a class=x href='a.b.html'>a</a>\";\n</script>\n"},
        {"a.b.html", "A"},
        {"images/foreignlogos/bentley.gif", "B"},
        {"images/foreignlogos/nds.gif", "N"}},
       {},
       {{"a.b.html", "/a_b.html"},
        {"images/foreignlogos/bentley.gif", "/images/foreignlo_bentley.gif"},
        {"images/foreignlogos/nds.gif", "/images/foreignlo_nds.gif"}},
       {{"index.html",
         "<script>\nvar h = \"<img src='images/foreignlo_\"; h += logos[i].src;\n"
         "var k = \"<a class=x href='a_b.html'>a</a>\";\n</script>\n"},
        {"a_b.html", "A"},
        {"images/foreignlo_bentley.gif", "B"},
        {"images/foreignlo_nds.gif", "N"}},
       {"renamed: a.b.html as /a_b.html",
        "renamed: images/foreignlogos/bentley.gif as /images/foreignlo_bentley.gif",
        "renamed: images/foreignlogos/nds.gif as /images/foreignlo_nds.gif",
        "rewritten: index.html:2: images/foreignlogos/ -> images/foreignlo_",
        "rewritten: index.html:3: a.b.html -> a_b.html"},
       "fit: 4 files written, 3 renamed, 2 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a name prefix that a script builds paths from, whose files cannot keep one, fails the run",
       {{"js/app.js", "var ok = 1;\nvar u = '../img/icon-' + name + '.png';\n"},
        {"img/icon-home.png", "H"},
        {"img/icon-x.y.png", "X"}},
       {},
       {{"img/icon-x.y.png", "/img/icon-x_y.png"}},
       {{"js/app.js", "var ok = 1;\nvar u = '../img/icon-' + name + '.png';\n"},
        {"img/icon-home.png", "H"},
        {"img/icon-x_y.png", "X"}},
       {"a script builds paths into img/icon-, whose files moved: js/app.js:2",
        "renamed: img/icon-x.y.png as /img/icon-x_y.png"},
       "fit: 3 files written, 1 renamed, 0 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried",
       1},
      {"Sphinx's search index names its pages without their suffix: a dotted and a deep one",
       {{"index.html", "i"},
        {"searchindex.js",
         "Search.setIndex({docnames:[\"a/b/c\",\"index\",\"whatsnew/3.11\"],filenames:[\"a/b/"
         "c.rst\",\"index.rst\",\"whatsnew/3.11.rst\"],titles:[\"C\",\"I\",\"W\"]})"},
        {"a/b/c.html", "c"},
        {"whatsnew/3.11.html", "w"}},
       {},
       {{"a/b/c.html", "/a/b_c.html"}, {"whatsnew/3.11.html", "/whatsnew/3_11.html"}},
       {{"index.html", "i"},
        {"searchindex.js",
         "Search.setIndex({docnames:[\"a/b_c\",\"index\",\"whatsnew/3_11\"],filenames:[\"a/b/"
         "c.rst\",\"index.rst\",\"whatsnew/3.11.rst\"],titles:[\"C\",\"I\",\"W\"]})"},
        {"a/b_c.html", "c"},
        {"whatsnew/3_11.html", "w"}},
       {"renamed: a/b/c.html as /a/b_c.html", "renamed: whatsnew/3.11.html as /whatsnew/3_11.html",
        "rewritten: searchindex.js:1: a/b/c -> a/b_c",
        "rewritten: searchindex.js:1: whatsnew/3.11 -> whatsnew/3_11"},
       "fit: 4 files written, 2 renamed, 2 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a search index whose new names cannot keep the suffix or the folder it names pages by "
       "fails "
       "the run",
       {{"searchindex.js", "Search.setIndex({docnames:[\"a.b\",\"x/y/z\"]})"},
        {"_static/documentation_options.js", "var O = {FILE_SUFFIX: '.htm'};\n"},
        {"a.b.htm", "p"},
        {"x/y/z/index.html", "z"}},
       {},
       {{"_static/documentation_options.js", "/_static/documentati-*****.js"},
        {"a.b.htm", "/a_b.html"},
        {"x/y/z/index.html", "/x/y_z_index.html"}},
       {{"searchindex.js", "Search.setIndex({docnames:[\"a.b\",\"x/y/z\"]})"},
        {"@[_static/documentation_options.js]", "var O = {FILE_SUFFIX: '.htm'};\n"},
        {"a_b.html", "p"},
        {"x/y_z_index.html", "z"}},
       // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): lines of the report, split
       {"a search index names a.b.htm by a name that its new name /a_b.html cannot give: "
        "searchindex.js:1",
        "a search index names x/y/z/index.html by a name that its new name /x/y_z_index.html "
        "cannot give: searchindex.js:1",
        "renamed: _static/documentation_options.js as @{_static/documentation_options.js}",
        "renamed: a.b.htm as /a_b.html", "renamed: x/y/z/index.html as /x/y_z_index.html"},
       "fit: 4 files written, 3 renamed, 0 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried",
       1},
      {"Doxygen's navigation tree and search data: page paths with anchors, from their folder",
       {{"index.html", "i"},
        {"files.html", "f"},
        {"dir_a.b.html", "d"},
        {"navtreedata.js",
         "var NAVTREE = [ [ \"L\", \"index.html\", [ [ \"Files\", \"files.html\", [ [ \"a\", "
         "\"dir_a.b.html#s\", null ] ] ] ] ] ];\n"},
        {"navtreeindex0.js", "var NAVTREEINDEX0 = { \"dir_a.b.html\":[0,0,0] };\n"},
        {"search/all_0.js", "var searchData = [ ['a_2eb',['a.b',['../dir_a.b.html',1,'']]] ];\n"}},
       {},
       {{"dir_a.b.html", "/dir_a_b.html"}},
       {{"index.html", "i"},
        {"files.html", "f"},
        {"dir_a_b.html", "d"},
        {"navtreedata.js",
         "var NAVTREE = [ [ \"L\", \"index.html\", [ [ \"Files\", \"files.html\", [ [ \"a\", "
         "\"dir_a_b.html#s\", null ] ] ] ] ] ];\n"},
        {"navtreeindex0.js", "var NAVTREEINDEX0 = { \"dir_a_b.html\":[0,0,0] };\n"},
        {"search/all_0.js", "var searchData = [ ['a_2eb',['a.b',['../dir_a_b.html',1,'']]] ];\n"}},
       {"renamed: dir_a.b.html as /dir_a_b.html",
        "rewritten: navtreedata.js:1: dir_a.b.html -> dir_a_b.html",
        "rewritten: navtreeindex0.js:1: dir_a.b.html -> dir_a_b.html",
        "rewritten: search/all_0.js:1: ../dir_a.b.html -> ../dir_a_b.html"},
       "fit: 6 files written, 1 renamed, 3 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a JSON file that a script fetches is carried as a script; MkDocs' index names its pages",
       {{"search.html", "<script>fetch('_static/glossary.json').then(r => r.json());</script>\n"},
        {"_static/glossary.json", "{\"a\": 1}"},
        {"main.js", "fetch(base_url + '/search/search_index.json');\n"},
        {"search/search_index.json",
         "{\"docs\":[{\"location\":\"a/b/c/\",\"text\":\"a/b/c/\"},{\"location\":\"\"}]}"},
        {"a/b/c/index.html", "c"}},
       {},
       {{"_static/glossary.json", "/_static/glossary_json.js"},
        {"a/b/c/index.html", "/a/b_c_index.html"},
        {"search/search_index.json", "/search/search_index_json.js"}},
       {{"search.html",
         "<script>fetch('_static/glossary_json.js').then(r => r.json());</script>\n"},
        {"_static/glossary_json.js", "{\"a\": 1}"},
        {"main.js", "fetch(base_url + '/search/search_index_json.js');\n"},
        {"search/search_index_json.js",
         "{\"docs\":[{\"location\":\"a/b_c_index.html\",\"text\":\"a/b/c/\"},{\"location\":"
         "\"\"}]}"},
        {"a/b_c_index.html", "c"}},
       {"renamed: _static/glossary.json as /_static/glossary_json.js",
        "renamed: a/b/c/index.html as /a/b_c_index.html",
        "renamed: search/search_index.json as /search/search_index_json.js",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line of the report, split
        "carried: main.js:1: /search/search_index.json -> /search/search_index_json.js (a script "
        "loads it: carried as a script)",
        "carried: search.html:1: _static/glossary.json -> _static/glossary_json.js (a script loads "
        "it: carried as a script)",
        "rewritten: search/search_index.json:1: a/b/c/ -> a/b_c_index.html"},
       "fit: 5 files written, 3 renamed, 3 references rewritten, 0 inlined, 0 unresolved, 0 files "
       "not carried"},
      {"a data file that a script loads, over 4 MiB, is not carried",
       {{"index.html", "<script>fetch('big.json');</script>\n"},
        {"big.json", std::string(4 * 1024 * 1024 + 1, ' ')}},
       {},
       {},
       {{"index.html", "<script>fetch('big.json');</script>\n"}},
       {"not carried: big.json: .json is not a packed type, and its 4194305 bytes are over the 4 "
        "MiB that fit carries for the scripts that load it; 1 reference: index.html:1"},
       "fit: 1 file written, 0 renamed, 0 references rewritten, 0 inlined, 0 unresolved, 1 file "
       "not carried",
       1},
  };
  // The table is built on the first call and lives to the end of the program, so a test may keep a
  // reference to its row.
  return table;
}

// The parameter is the row's index in cases().
class FitTable : public testing::TestWithParam<std::size_t> {};

// Runs one row from end to end. The names have to be read from the report before anything is
// compared, because the expected report, paths and contents are completed with them. The checks on
// DEST come before the builder runs, which adds its image there.
TEST_P(FitTable, WritesTheFilesAndTheReport) {
  const fit_case& c = cases()[GetParam()];
  // The test's own name holds just the index, so the label is what tells which rule failed.
  SCOPED_TRACE(c.label);
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so nothing below runs for such a row.
  if (c.posix_names) GTEST_SKIP() << "names of any bytes are made on the build machine only";
  // Windows' file system holds one file for two names that differ only in case.
  std::set<std::string> folded;
  // Folds each path to lower case and looks for two that become one, as Logo.png and logo.png do.
  // On such a file system the second write would replace the first file, and the row would test
  // another site than it describes.
  for (const auto& [path, content] : c.site) {
    std::string key = path;
    // tolower is undefined for a negative value other than EOF, and a byte over 127 can be
    // negative as a char, hence the cast.
    for (char& ch : key)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // insert reports false when the folded path was there already.
    if (!folded.insert(key).second) GTEST_SKIP() << "names that differ only in case";
  }
#endif
  scratch dir;
  for (const auto& [path, content] : c.site)
    support::write_file(dir / ("site/" + path), content);
  // The rows without links go on as usual on every platform.
  if (!c.links.empty()) {
#ifdef _WIN32
    GTEST_SKIP() << "links are made on the build machine only";
#else
    // The target of the link out of the site has to exist; otherwise that link would lead nowhere,
    // which is the case that gone.png covers.
    support::write_file(dir / "outside.png", "O");
    // Made after the files, because create_symlink does not make folders: img/loop needs the img
    // that img/real.png brought.
    for (const auto& [path, target] : c.links)
      fs::create_symlink(target, dir / ("site/" + path));
#endif
  }
  // Taken once the site is complete and before the first run, so that a change made by either run
  // shows when it is compared at the end.
  const std::string before = listing(dir / "site");
  // The paths are relative to the folder the tool is run in. The third argument is DEST, which the
  // second run replaces by its index.
  std::vector<std::string> args = {"fit", "site", "dest"};
  args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
  // No --report is given, so the report is what the tool prints on its standard output.
  const support::run_result r = support::run_kuv_web(args, dir.root);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.output << r.errors;
  // Holds for the rows that expect 1 as well: what went wrong with the site stands in the report,
  // not on standard error.
  EXPECT_EQ(r.errors, "");

  // The new names the report gives, checked against the patterns.
  std::map<std::string, std::string> names;
  // Kept whole for now: the names are gathered from all lines, and the summary is taken off
  // afterwards.
  std::vector<std::string> lines = support::lines_of(r.output);
  for (const std::string& line : lines) {
    // The first " as " splits the line, so the old paths in the table must not contain one.
    const std::size_t as = line.find(" as ");
    // The start of the line is tested too, because a "carried:" line ends in "carried as a script"
    // and holds the same word.
    if (line.rfind("renamed: ", 0) == 0 && as != std::string::npos) {
      // "renamed: " is 9 characters and " as " is 4. In "renamed: page.htm as /page.html" the
      // separator is at 17, so the old path is the 8 characters from 9 and the new name starts at
      // 21.
      names[line.substr(9, as - 9)] = line.substr(as + 4);
    }
  }
  // Together with the lookup of each expected path below, equal counts mean that nothing else was
  // renamed. The test stops here on a difference, since all that follows depends on these names.
  ASSERT_EQ(names.size(), c.renames.size()) << r.output;
  for (const auto& [old, pattern] : c.renames) {
    // Checked first because names[old] would add an empty name for a path that is not there.
    ASSERT_EQ(names.count(old), 1u) << old;
    EXPECT_TRUE(matches(pattern, names[old])) << names[old] << " is not " << pattern;
    // The limit of 29 bytes includes the leading "/". "/a_very_long_script_-*****.js" uses it up:
    // 21 up to the hyphen, 5 for the code and 3 for the suffix.
    EXPECT_LE(names[old].size(), 29u);
  }
  // front() and erase() below need at least one line.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), c.summary);
  // From here on, lines holds just what the row's report field describes.
  lines.erase(lines.begin());
  std::vector<std::string> expected;
  for (const std::string& line : c.report)
    expected.push_back(expand(line, names));
  // Compares the whole lists, so the order of the lines is part of what is promised.
  EXPECT_EQ(lines, expected);

  // The paths are expanded like the contents, since a file with a code in its name is found under
  // the name this run gave it.
  tree want;
  for (const auto& [path, content] : c.data)
    want[expand(path, names)] = expand(content, names);
  tree got = read_tree(dir / "dest/data");
  // The cut is as long as the expected text, which ends in PHN2Zz4g: the encoded "<svg>" and the
  // first of the 9000 spaces. For the other rows the contents are compared in full.
  if (std::string(c.label).find("--inline-limit") != std::string::npos) {
    // The data URL is long: its start says enough.
    got["s.css"] = got["s.css"].substr(0, want["s.css"].size());
  }
  // Both maps are sorted by path, so the order in which the files were found plays no part.
  EXPECT_EQ(got, want);
  // fit also makes the folder that the builder writes its image to, and leaves it empty.
  EXPECT_TRUE(fs::is_directory(dir / "dest/out"));
  EXPECT_TRUE(fs::is_empty(dir / "dest/out"));

  // The builder takes all of it, a second run gives the same bytes, the site is as it was.
  const support::run_result explained = support::run_kuv_web({"explain", "dest/data"}, dir.root);
  // Expected of the rows where fit itself ended with 1 too: what it did carry can still be packed.
  EXPECT_EQ(explained.exit_code, 0) << explained.output;
  // Nothing but the destination differs from the first run.
  args[2] = "again";
  const support::run_result second = support::run_kuv_web(args, dir.root);
  // The same text although DEST has another name, so the report must not mention DEST here.
  EXPECT_EQ(second.output, r.output);
  // Compares all of DEST, not just data, and so has to come before the builder adds
  // out/kuv_web.bin to one of the two.
  EXPECT_EQ(read_tree(dir / "again"), read_tree(dir / "dest"));
  // Covers both runs of fit and the explain between them.
  EXPECT_EQ(listing(dir / "site"), before);

  // The builder packs it, and extract takes the image back whole.
  const support::run_result built = support::run_tool(dir / "dest");
  // The builder ran on DEST as fit left it, with no step in between; its image is what extract
  // reads next.
  EXPECT_EQ(built.exit_code, 0) << built.output;
  const support::run_result extracted =
      support::run_kuv_web({"extract", "dest/out/kuv_web.bin", "extracted"}, dir.root);
  EXPECT_EQ(extracted.exit_code, 0) << extracted.output;
  // The round trip has to keep names as well as contents, so a name that fit chose but the image
  // could not hold would show here.
  EXPECT_EQ(read_tree(dir / "extracted"), read_tree(dir / "dest/data"));
}

// Makes one test for each index from 0 up to, not including, the number of rows. The index is part
// of the test's name, so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Sites, FitTable, testing::Range(std::size_t{0}, cases().size()));

// Arguments that cannot work are refused before anything is made. They end with status 2, where a
// run that fails while it writes ends with 1.
TEST(Fit, UsageErrors) {
  scratch dir;
  // The site is a good one and full holds a file, so each command below has a single thing wrong
  // with it.
  support::write_file(dir / "site/index.html", "i");
  support::write_file(dir / "full/x", "x");
  // The error is the whole of standard error, its line break included.
  struct usage {
    std::vector<std::string> args;
    std::string error;
  };
  // In order: a site that does not exist, a destination that already holds something, and a
  // destination inside the site that would be read.
  const std::vector<usage> usages = {
      {{"fit", "none", "dest"}, "kuv_web fit: none: no such file\n"},
      {{"fit", "site", "full"}, "kuv_web fit: full: exists and is not empty\n"},
      {{"fit", "site", "site/dest"}, "kuv_web fit: site/dest: lies inside the site\n"},
  };
  for (const usage& u : usages) {
    const support::run_result r = support::run_kuv_web(u.args, dir.root);
    EXPECT_EQ(r.exit_code, 2) << u.args[1];
    EXPECT_EQ(r.errors, u.error);
    // A refused command prints no report, not even a summary.
    EXPECT_EQ(r.output, "");
  }
  // The first command names this destination and the third names site/dest; a refusal must not
  // leave an empty folder behind for either.
  EXPECT_FALSE(fs::exists(dir / "dest"));
  EXPECT_FALSE(fs::exists(dir / "site/dest"));
}

// A run that fails part way removes everything it made, DEST and its parents included where it
// made them, so that the same command runs again once the cause is gone: a file over the size
// limit (the disk is full). A report that cannot be written is found before anything is made.
TEST(Fit, AFailedRunLeavesDestAsItWasAndTheSameCommandRunsAgain) {
#ifdef _WIN32
  GTEST_SKIP() << "a file size limit needs POSIX";
#else
  // One way to fail, with the state of DEST before the run, which is also the state expected after
  // it.
  struct failing_run {
    const char* label;
    // The test reads DEST back from the third argument, so it has to keep its place.
    std::vector<std::string> args;
    // When true, an empty DEST is made first and must still be there, and empty, after the
    // failure. When false, the run must leave none.
    bool dest_was_there;
    // In bytes, with 0 for no limit: the repeated run sets it to 0 and has to write the large file
    // whole.
    std::uint64_t file_size_limit;
    int exit_code;
    const char* error;
  };
  // The first run fails while it writes and ends with 1. The second is refused for its arguments
  // and ends with 2, its DEST untouched. Each message names the path that was the trouble.
  const failing_run runs[] = {
      {"a file over the size limit, into a DEST made with its parent",
       {"fit", "site", "new/dest"},
       false,
       100000,
       1,
       "kuv_web fit: new/dest/data/img/big.png: cannot write it; new/dest left as it was\n"},
      {"the report into a folder, into an empty DEST",
       {"fit", "site", "dest", "--report", "report"},
       true,
       0,
       2,
       "kuv_web fit: report: is a folder, not a file\n"},
  };
  for (const failing_run& run : runs) {
    SCOPED_TRACE(run.label);
    // A new folder for each run, so that what one leaves behind cannot help or hinder the next.
    scratch dir;
    // 300,000 bytes, three times the limit of the first run, so this file cannot be written whole
    // under it.
    const std::string big = support::pseudo_random(300000, 3);
    // The names fit already and the one reference leads to its file, so fit has nothing to change
    // and the repeated run must give back this very tree.
    const tree site = {
        {"c.css", "c"}, {"img/big.png", big}, {"index.html", "<img src=img/big.png>\n"}};
    for (const auto& [path, content] : site)
      support::write_file(dir / ("site/" + path), content);
    if (run.dest_was_there) fs::create_directory(dir / "dest");
    // The folder that stands in the way of --report in the second run. It is made for the first as
    // well, where no argument names it.
    fs::create_directory(dir / "report");
    support::run_options opts;
    opts.capture_stderr = true;
    opts.file_size_limit = run.file_size_limit;
    const support::run_result failed = support::run_kuv_web(run.args, dir.root, opts);
    EXPECT_EQ(failed.exit_code, run.exit_code) << failed.output << failed.errors;
    EXPECT_EQ(failed.errors, run.error);
    EXPECT_EQ(failed.output, "");
    // The first run has to make new before it can make new/dest, so its absence shows that the
    // parent was removed too.
    EXPECT_FALSE(fs::exists(dir / "new"));
    // In the first run this is a plain "not there", since its destination lies under new.
    EXPECT_EQ(fs::exists(dir / "dest"), run.dest_was_there);
    if (run.dest_was_there) {
      EXPECT_TRUE(fs::is_empty(dir / "dest"));
    }

    // Clears the cause of the second failure: with the empty folder gone, the report can be
    // written as a file of that name.
    fs::remove(dir / "report");
    // Clears the cause of the first failure.
    opts.file_size_limit = 0;
    // The same arguments, in the same folder, with nothing tidied up in between: something left
    // over in DEST would have it refused as not empty.
    const support::run_result again = support::run_kuv_web(run.args, dir.root, opts);
    EXPECT_EQ(again.exit_code, 0) << again.errors;
    EXPECT_EQ(again.errors, "");
    // Compared as a plain truth so that a difference prints the listing of DEST and not 300,000
    // bytes of content.
    EXPECT_TRUE(read_tree(dir / run.args[2] / "data") == site) << listing(dir / run.args[2]);
  }
#endif
}

#ifdef KUV_WEB_SWAP_FAULT_PATH
// kuv_web with the swap fixture preloaded: the moment fit has created a file named a.html, the
// fixture does what `what` says (KUV_WEB_SWAP_FROM and _TO, KUV_WEB_SWAP_RAISE), as another
// program would do it at that moment.
support::run_result fit_with_swap(const scratch& dir, const std::vector<std::string>& args,
                                  const std::vector<std::string>& what,
                                  std::uint64_t file_size_limit = 0) {
  support::run_options opts;
  opts.capture_stderr = true;
  // 0, the default, sets no limit; a caller passes one to make a later file fail after the swap
  // has taken place.
  opts.file_size_limit = file_size_limit;
  // The loader puts the fixture into the tool ahead of its other libraries. In a build with
  // AddressSanitizer the runtime would then refuse to start for not being first, which the last
  // setting turns off.
  opts.env = {std::string("LD_PRELOAD=") + KUV_WEB_SWAP_FAULT_PATH, "KUV_WEB_SWAP_WHEN=a.html",
              "ASAN_OPTIONS=verify_asan_link_order=0"};
  // Added after the fixed settings: either the two ends of a rename or the signal to raise.
  opts.env.insert(opts.env.end(), what.begin(), what.end());
  return support::run_kuv_web(args, dir.root, opts);
}
#endif

// Relative references resolved as the URL standard resolves them, from the folder of the file
// that holds them; the expected paths are worked out by hand.
TEST(Fit, ResolvesPathsAsBrowsersDo) {
  // base_dir is empty for the top or ends in "/". The expected path has no leading "/", and ends
  // in "/" when it names a folder.
  struct resolve_case {
    const char* base_dir;
    const char* ref;
    const char* path;
  };
  // From a/b/, "../c.png" drops b and gives a/c.png. A reference that starts with "/" or "\"
  // ignores the folder and starts from the top. A last "." or ".." names a folder, so "a/b/" with
  // ".." gives "a/", and from the top it gives the empty path.
  const resolve_case cases[] = {
      {"", "a.png", "a.png"},
      {"a/b/", "c.png", "a/b/c.png"},
      {"a/b/", "../c.png", "a/c.png"},
      {"a/b/", "../../../../c.png", "c.png"},  // ".." at the top stays at the top
      {"a/", "/../b/c.png", "b/c.png"},
      {"a/", "/x/./y/../z.png", "x/z.png"},
      {"", "b\\c\\d.css", "b/c/d.css"},  // "\\" is "/"
      {"a/", "\\b.css", "b.css"},
      {"a/b/", ".", "a/b/"},
      {"a/b/", "..", "a/"},
      {"a/b/", "../", "a/"},
      {"a/", "c/", "a/c/"},
      {"", "..", ""},
  };
  for (const resolve_case& c : cases) {
    SCOPED_TRACE(std::string(c.base_dir) + " + " + c.ref);
    // Calls the function directly, without running the tool, so a wrong rule shows here apart from
    // any rewriting.
    EXPECT_EQ(resolve_path(c.base_dir, c.ref), c.path);
  }
}

// On a terminal, fit shows the summary and the ten targets most referred to, and says where the
// whole report is; the whole report is in that file. Standard output is a pseudo-terminal that
// the test reads until the tool has closed it.
TEST(Fit, OnATerminalShowsTheSummaryAndTheTopTargets) {
#if defined(_WIN32) || defined(KUV_WEB_TOOL_EMULATOR)
  GTEST_SKIP() << "pseudo-terminals are POSIX, and the tool runs natively";
#else
  scratch dir;
  // t1.png .. t12.png, each referred to as many times as its number, none of them there.
  std::string page;
  // 1 + 2 + ... + 12 = 78 references, the number that the summary gives. No two targets have the
  // same count, so their order in the report leaves no room for a tie.
  for (int k = 1; k <= 12; ++k) {
    for (int n = 0; n < k; ++n)
      page += "<img src=t" + std::to_string(k) + ".png>";
  }
  // The whole page is one line, which is why every place in the expected report reads
  // index.html:1.
  support::write_file(dir / "site/index.html", page + "\n");

  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test itself.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // grantpt and unlockpt have to succeed before the other side can be opened.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // Opened before the tool starts and closed here once it has its own: the terminal's other
  // side is open from the start to the tool's end, not a moment longer.
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // Started by hand and not with the helper the other tests use, because standard output itself
  // has to be a terminal.
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard output alone becomes the terminal; input and error stay those of the test. 126
    // marks a failure to set this up, and _exit leaves without running the exit handlers that the
    // child shares with the test program.
    if (dup2(slave, 1) < 0 || chdir(dir.root.c_str()) != 0) _exit(126);
    // Descriptor 1 is the copy that the tool uses; these two would otherwise be inherited by it.
    close(slave);
    close(master);
    execl(KUV_WEB_COMPANION_PATH, KUV_WEB_COMPANION_PATH, "fit", "site", "dest",
          static_cast<char*>(nullptr));
    // Reached only if execl fails, as on success it does not return.
    _exit(127);
  }
  // While the test still held this side open, the reading below would not see an end. It is closed
  // before the check of pid, so that it is closed on a failed fork too.
  close(slave);
  ASSERT_GT(pid, 0);
  // Every byte until the tool's end closes the terminal's other side.
  std::string shown;
  char buffer[4096];
  // Reads to the end before waiting for the process: a tool with more to say than the terminal can
  // hold would otherwise block on its output while the test waited for it.
  for (;;) {
    // Once the other side is closed, Linux answers with an error (EIO) where other systems may
    // give 0. Both end the loop; an interrupted read is tried again.
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      shown.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  int status = 0;
  // Collects the child, so that its status can be read and no zombie stays behind.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status below means something only if the process ended by itself and not by a signal.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // references to nothing leave the status alone
  std::string text;
  for (const char c : shown) {
    if (c != '\r') text += c;  // the terminal ends its lines with "\r\n"
  }

  // Builds the line for the target tk.png, which has k references. At most five places are listed
  // and the rest are counted: for k = 7 the line has "7 references:", five times index.html:1 and
  // then "and 2 more"; for k = 5 it has no such ending.
  auto group = [](int k) {
    std::string line = "unresolved: t" + std::to_string(k) + ".png: " + std::to_string(k) +
                       (k == 1 ? " reference:" : " references:");
    for (int n = 0; n < k && n < 5; ++n)
      line += " index.html:1";
    if (k > 5) line += " and " + std::to_string(k - 5) + " more";
    return line;
  };
  // The 78 unresolved are references, not targets, of which there are twelve.
  const std::string summary =
      "fit: 1 file written, 0 renamed, 0 references rewritten, 0 inlined, 78 unresolved, 0 files "
      "not carried";
  // What the terminal shows: the summary, the targets from 12 down to 3, which are ten, and where
  // to find the rest. t2.png and t1.png are left to the file.
  std::vector<std::string> want = {summary};
  for (int k = 12; k >= 3; --k)
    want.push_back(group(k));
  want.push_back("the whole report: dest/report.txt");
  EXPECT_EQ(support::lines_of(text), want);
  // The file has all twelve targets, the most referred to first, and no line about itself.
  std::vector<std::string> whole = {summary};
  for (int k = 12; k >= 1; --k)
    whole.push_back(group(k));
  // No --report was given, so the file is the one inside DEST that the terminal's last line names.
  EXPECT_EQ(support::lines_of(support::read_file(dir / "dest/report.txt")), whole);
#endif
}

// A folder of DEST/data swapped for a link to a folder outside while fit writes: a fixture
// preloaded into kuv_web renames the link into place the moment fit creates DEST/data/a.html,
// before it makes DEST/data/z for z/b.png. Nothing may land outside DEST; the run fails and
// removes what it wrote, and only that: the link stays, as an entry, never followed.
TEST(Fit, NeverWritesThroughALinkPutIntoDest) {
#ifndef KUV_WEB_SWAP_FAULT_PATH
  // Without the preloaded fixture, no other program could make the change at the exact moment that
  // the test is about.
  GTEST_SKIP() << "the swap is preloaded into a native Linux build only";
#else
  support::scratch dir;
  // The site needs a file in a folder as well as a.html: the first sets off the swap, and the
  // second is the one that would go through the link.
  support::write_file(dir / "site/a.html", "<img src=z/b.png>\n");
  support::write_file(dir / "site/z/b.png", "B");
  // Starts empty, so that a single file in it afterwards proves a write through the link.
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dir / "link");
  // The fixture moves the entry called link to the place where fit is about to make its folder z.
  const support::run_result r = fit_with_swap(
      dir, {"fit", "site", "dest"}, {"KUV_WEB_SWAP_FROM=link", "KUV_WEB_SWAP_TO=dest/data/z"});
  // A rename takes the link from its old place. Were it still there, the swap would not have
  // happened and the checks below would prove nothing.
  EXPECT_FALSE(fs::exists(dir / "link")) << "the fixture did not swap";
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_EQ(r.exit_code, 1) << r.output << r.errors;
  // The message names the file that failed and the one folder left behind. dest/data has to stay,
  // because the link in it is not fit's to remove.
  EXPECT_EQ(r.errors,
            "kuv_web fit: dest/data/z/b.png: cannot write it; removed what it wrote but dest/data "
            "(changed by another program while it ran)\n");
  // Its own file is gone even though the folder around it stays.
  EXPECT_FALSE(fs::exists(dir / "dest/data/a.html"));
  EXPECT_FALSE(fs::exists(dir / "dest/out"));
  // is_symlink looks at the entry itself, so this holds only if the link was neither removed nor
  // replaced by a folder.
  EXPECT_TRUE(fs::is_symlink(dir / "dest/data/z"));
#endif
}

// One of fit's files swapped for a link to a file outside while fit runs (the fixture renames
// the link over DEST/data/a.html the moment fit has made it), then the run fails (the next file
// is over the size limit, as on a full disk): the removal takes the link away as an entry of
// DEST and never touches what it leads to.
TEST(Fit, AFailedRunRemovesALinkPutInPlaceOfItsFileNeverWhatItLeadsTo) {
#ifndef KUV_WEB_SWAP_FAULT_PATH
  GTEST_SKIP() << "the swap is preloaded into a native Linux build only";
#else
  support::scratch dir;
  support::write_file(dir / "site/a.html", "<p>a</p>\n");
  // Larger than the 100,000 bytes allowed to the run below, so fit fails here after a.html has
  // been made and swapped.
  support::write_file(dir / "site/img/big.png", support::pseudo_random(300000, 3));
  // The text is read back at the end: removing this file or writing through the link to it would
  // both show.
  support::write_file(dir / "outside/victim.html", "keep me");
  fs::create_symlink(dir / "outside/victim.html", dir / "link");
  // Uses the swap and the size limit together: the first plants the link, the second forces the
  // removal that the test is about.
  const support::run_result r =
      fit_with_swap(dir, {"fit", "site", "dest"},
                    {"KUV_WEB_SWAP_FROM=link", "KUV_WEB_SWAP_TO=dest/data/a.html"}, 100000);
  // symlink_status is used so that the entry itself is looked for; exists on the plain path would
  // ask about the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link"))) << "the fixture did not swap";
  EXPECT_EQ(r.exit_code, 1) << r.output << r.errors;
  // "Left as it was" means absent here, since this run made DEST itself. The link took the place
  // of a file that fit had made, so it goes with the rest and does not hold the folder back.
  EXPECT_EQ(r.errors, "kuv_web fit: dest/data/img/big.png: cannot write it; dest left as it was\n");
  // Looks for the entry itself, so a link left at that place would be noticed even if it led
  // nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dest")));
  EXPECT_EQ(support::read_file(dir / "outside/victim.html"), "keep me");
#endif
}

// Ctrl-C while fit writes DEST (the fixture sends SIGINT the moment fit has made a.html, the
// first of three files): what it wrote is removed, fit ends by the signal, and the same command
// runs again.
TEST(Fit, InterruptedWhileItWritesItLeavesDestAsItWas) {
#ifndef KUV_WEB_SWAP_FAULT_PATH
  GTEST_SKIP() << "the signal is sent by a fixture preloaded into a native Linux build only";
#else
  support::scratch dir;
  // The names and the reference fit already, so the run that succeeds must write exactly this
  // tree.
  const tree site = {{"a.html", "<img src=img/c.png>\n"}, {"b.html", "b"}, {"img/c.png", "C"}};
  for (const auto& [path, content] : site)
    support::write_file(dir / ("site/" + path), content);
  // DEST has a parent that does not exist yet, so the interrupted run has two levels of folders to
  // take away again.
  const std::vector<std::string> args = {"fit", "site", "new/dest"};
  const support::run_result r =
      fit_with_swap(dir, args, {"KUV_WEB_SWAP_RAISE=" + std::to_string(SIGINT)});
  // 128 plus the signal's number is how shells report a process that a signal ended: 130 for
  // SIGINT, which is 2.
  EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.output << r.errors;
  EXPECT_EQ(r.errors, "kuv_web fit: new/dest: interrupted; new/dest left as it was\n");
  // Looks at the parent, so neither the folder nor the files below it can have stayed.
  EXPECT_FALSE(fs::exists(dir / "new"));
  // The same command without the fixture, in the same folder. It would be refused if the
  // interrupted run had left something in DEST.
  const support::run_result again = support::run_kuv_web(args, dir.root);
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(read_tree(dir / "new/dest/data"), site);
#endif
}

}  // namespace
