// The packing rules: the classification of names, and the walk of the data folder with the
// verdict on every kind of entry, in the builder's order.
#include "content_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// The length passed to get_file_type() is that of the bare name, with no leading slash. Everything
// after the first dot must equal a known extension, all lower-case or all upper-case:
// "jquery.min.js" leaves "min.js" and gets 255, as does "Html". A name without a dot gets 0
// whether it is a folder or a plain file, so the walk has to find out which one it has.
TEST(GetFileType, ClassifiesByTheWholeRemainderAfterTheFirstDot) {
  struct {
    const char* label;
    const char* name;
    uint8 want;
  } cases[] = {
      {"page", "index.html", 1},
      {"upper-case page", "index.HTML", 1},
      {"style sheet", "style.css", 2},
      {"upper-case style sheet", "STYLE.CSS", 2},
      {"script", "app.js", 3},
      {"upper-case script", "APP.JS", 3},
      {"jpeg", "photo.jpg", 4},
      {"upper-case jpeg", "PHOTO.JPG", 4},
      {"png", "logo.png", 5},
      {"upper-case png", "logo.PNG", 5},
      {"gif", "anim.gif", 6},
      {"upper-case gif", "anim.GIF", 6},
      {"a name that is only the extension", ".html", 1},
      {"no dot: taken for a subfolder", "img", 0},
      {"plain file without a dot", "README", 0},
      {"only the first dot counts", "jquery.min.js", 255},
      {"mixed case", "index.Html", 255},
      {"mixed case image", "logo.Jpg", 255},
      {"long form of jpg", "logo.jpeg", 255},
      {"short form of html", "page.htm", 255},
      {"dot file", ".htaccess", 255},
      {"the folder itself", ".", 255},
      {"the parent folder", "..", 255},
      {"extension followed by more", "index.html~", 255},
      {"dot at the end", "index.", 255},
      {"folder with a dot", "img.old", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(get_file_type(c.name, static_cast<uint16>(std::strlen(c.name))), c.want);
  }
}

// The array goes on past the length given, so reading up to the NUL would show: the full name
// leaves "html.bak" after its first dot, while ten bytes leave "html" and type 1. Cut to five
// bytes the name has no dot, and at length 0 there is nothing to look at; both give 0.
TEST(GetFileType, LooksOnlyAtTheReportedLength) {
  const char name[] = "index.html.bak";
  EXPECT_EQ(get_file_type(name, 10), 1);  // "index.html"
  EXPECT_EQ(get_file_type(name, 5), 0);   // "index"
  EXPECT_EQ(get_file_type(name, 0), 0);
}

using support::scratch;
using support::write_file;

// What one visit reported, kept for comparison after the walk. The file handle is left out because
// it is checked during the visit itself. Depth is 0 for the data folder, 1 for its entries and 2
// for the entries of a subfolder.
struct seen {
  std::string path;
  std::string stored_name;
  int depth;
  entry_verdict verdict;
  // Path decides first and verdict only breaks ties, which is enough to bring the expected and the
  // reported list into the same order before they are compared one by one.
  bool operator<(const seen& o) const {
    return path < o.path || (path == o.path && verdict < o.verdict);
  }
  bool operator==(const seen& o) const {
    return path == o.path && stored_name == o.stored_name && depth == o.depth &&
           verdict == o.verdict;
  }
};

// Runs walk_content() and returns its visits in the order they came, so callers can check the
// order as well as the verdicts. The checks on the open file sit in the visitor, so they apply to
// each test that walks through here.
std::vector<seen> walk(const std::string& data_dir) {
  std::vector<seen> out;
  walk_content(data_dir, [&](const content_entry& e) {
    // A packed file comes open at its start, its length measured; nothing else comes open.
    EXPECT_EQ(e.file != nullptr, e.verdict == entry_verdict::packed) << e.path;
    // Reading e.length bytes and comparing them with the whole file covers both promises at once:
    // a handle not at its start gives a short or shifted read, and a length measured too small
    // gives content that differs from the file.
    if (e.file != nullptr) {
      std::string content(static_cast<std::size_t>(e.length), '\0');
      EXPECT_EQ(std::fread(content.data(), 1, content.size(), e.file), content.size());
      EXPECT_EQ(content, support::read_file(to_path(e.path))) << e.path;
    }
    out.push_back({e.path, e.stored_name, e.depth, e.verdict});
  });
  return out;
}

// Builds a tree whose entries each meet one rule, then compares the visits with a hand-written
// list. The files inside "v1.2", "img/deep" and "img/deep.d" have no line in that list: the walk
// must report those folders and not enter them.
TEST(WalkContent, GivesEveryEntryItsVerdict) {
  scratch dir;
  const std::string data = (dir / "site").string();
  write_file(dir / "site/index.html", "page");
  write_file(dir / "site/favicon.ico", "icon");
  write_file(dir / "site/jquery.min.js", "only the first dot counts");
  write_file(dir / "site/README", "no dot, not a folder");
  // 25 letters and ".css" make 29 bytes, and the leading slash of the stored name makes 30, one
  // more than the longest name that fits.
  write_file(dir / ("site/" + std::string(25, 'n') + ".css"), "30 bytes stored");
  write_file(dir / "site/v1.2/app.js", "in a dotted folder");
  // A folder whose name ends in a packed extension is judged as a file by its name, so its verdict
  // is not_regular; "v1.2" has no packed extension and is a dotted_folder instead.
  support::fs::create_directories(dir / "site/old.css");
  write_file(dir / "site/img/logo.png", "png");
  write_file(dir / "site/img/logo.svg", "svg");
  write_file(dir / "site/img/NOTES", "no extension");
  write_file(dir / "site/img/deep/x.png", "below the first level");
  write_file(dir / "site/img/deep.d/y.png", "below the first level");
  const std::string s = data + "/";
  // README and img/NOTES both lack a dot but differ in verdict: at depth 1 such a name is taken
  // for a subfolder and turns out not to be one, while at depth 2 a plain file is simply one
  // without a packed extension.
  std::vector<seen> want = {
      {s + "index.html", "/index.html", 1, entry_verdict::packed},
      {s + "favicon.ico", "/favicon.ico", 1, entry_verdict::unpacked_extension},
      {s + "jquery.min.js", "/jquery.min.js", 1, entry_verdict::unpacked_extension},
      {s + "README", "/README", 1, entry_verdict::not_a_folder},
      {s + std::string(25, 'n') + ".css", "/" + std::string(25, 'n') + ".css", 1,
       entry_verdict::name_too_long},
      {s + "v1.2", "/v1.2", 1, entry_verdict::dotted_folder},
      {s + "old.css", "/old.css", 1, entry_verdict::not_regular},
      {s + "img", "/img", 1, entry_verdict::subfolder},
      {s + "img/logo.png", "/img/logo.png", 2, entry_verdict::packed},
      {s + "img/logo.svg", "/img/logo.svg", 2, entry_verdict::unpacked_extension},
      {s + "img/NOTES", "/img/NOTES", 2, entry_verdict::unpacked_extension},
      {s + "img/deep", "/img/deep", 2, entry_verdict::too_deep},
      {s + "img/deep.d", "/img/deep.d", 2, entry_verdict::too_deep},
  };
#ifndef _WIN32
  // A FIFO has a packed extension but no content to measure. A blocking open for reading would
  // wait for a writer that never comes, so a walk that opened it that way would hang the test.
  ASSERT_EQ(mkfifo((dir / "site/pipe.js").c_str(), 0644), 0);
  // The target is never created, so the name passes as a style sheet but there is no regular file
  // behind it.
  support::fs::create_symlink(dir / "nowhere.css", dir / "site/dangling.css");
  // Both links lead to the same folder, and the name alone makes the difference: "linked" has no
  // dot and is walked, "linked.dir" has one and is only reported.
  support::fs::create_directory_symlink(dir / "site/img", dir / "site/linked");
  support::fs::create_directory_symlink(dir / "site/img", dir / "site/linked.dir");
  want.push_back({s + "pipe.js", "/pipe.js", 1, entry_verdict::not_regular});
  want.push_back({s + "dangling.css", "/dangling.css", 1, entry_verdict::not_regular});
  want.push_back({s + "linked.dir", "/linked.dir", 1, entry_verdict::dotted_folder});
  // The loop runs over a copy because push_back() on want may move its elements and would
  // invalidate the iterators of a loop over want itself.
  for (const seen& w : std::vector<seen>(want)) {
    // The link to "img" is walked as a subfolder of its own name.
    if (w.path.rfind(s + "img", 0) == 0) {
      // Only the three letters of "img" are exchanged, at s.size() in the path and after the slash
      // in the stored name: "/img/logo.png" becomes "/linked/logo.png". Depth and verdict stay,
      // since a link to a folder is walked like the folder.
      seen l = w;
      l.path.replace(s.size(), 3, "linked");
      l.stored_name.replace(1, 3, "linked");
      want.push_back(l);
    }
  }
#endif
  // Kept unsorted, because the check that follows depends on the order of the visits.
  const std::vector<seen> got = walk(data);

  // A subfolder's entries come right after it.
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].verdict != entry_verdict::subfolder) continue;
    // k moves past the unbroken run of entries below this subfolder; one found later would mean
    // that the walk mixed two folders. The added "/" keeps "linked.dir" from counting as an entry
    // of "linked".
    std::size_t k = i + 1;
    while (k < got.size() && got[k].path.rfind(got[i].path + "/", 0) == 0)
      ++k;
    for (std::size_t j = k; j < got.size(); ++j)
      EXPECT_NE(got[j].path.rfind(got[i].path + "/", 0), 0u) << got[j].path;
  }
  // The order within a folder is up to the file system, so both lists are sorted before they are
  // compared.
  std::vector<seen> a = got;
  std::sort(a.begin(), a.end());
  std::sort(want.begin(), want.end());
  // Has to stop the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(a.size(), want.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(a[i].path, want[i].path);
    EXPECT_EQ(a[i].stored_name, want[i].stored_name);
    EXPECT_EQ(a[i].depth, want[i].depth);
    EXPECT_EQ(static_cast<int>(a[i].verdict), static_cast<int>(want[i].verdict));
  }
}

// The failure is reported as a visit to the data folder itself, at depth 0 and with an empty
// stored name, so a caller learns of it through the same callback as any other verdict.
TEST(WalkContent, AMissingDataFolderIsTheOnlyVisit) {
  scratch dir;
  const std::string data = (dir / "none").string();
  const std::vector<seen> got = walk(data);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, data);
  EXPECT_EQ(got[0].stored_name, "");
  EXPECT_EQ(got[0].depth, 0);
  EXPECT_EQ(static_cast<int>(got[0].verdict), static_cast<int>(entry_verdict::unreadable_folder));
}

// Empty parts are kept, so "/a/" gives "a" and "" and a caller can tell it from "/a". A name
// without the leading slash, or with nothing after it, gives no parts at all.
TEST(StoredNames, SplitAtEverySlashAfterTheFirst) {
  const struct {
    const char* name;
    std::vector<std::string> parts;
  } cases[] = {
      {"/index.html", {"index.html"}},
      {"/img/logo.png", {"img", "logo.png"}},
      {"/a/", {"a", ""}},
      {"//a", {"", "a"}},
      {"/a/b/c.js", {"a", "b", "c.js"}},
      {"/", {}},
      {"", {}},
      {"index.html", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stored_name_parts(c.name), c.parts);
  }
}

// A plain name starts with a slash and has no part that is empty, "." or "..", and no backslash,
// colon or NUL. Depth and extension do not matter here.
TEST(StoredNames, PlainOnesHoldNothingThatLeadsElsewhere) {
  const struct {
    // A std::string, since one name holds a NUL: built with its length of 4 it keeps the "b" that
    // a C string would lose.
    std::string name;
    bool plain;
  } cases[] = {
      {"/index.html", true},
      {"/img/logo.png", true},
      {"/a/b/c.js", true},
      {"/", false},
      {"index.html", false},
      {"/a//b", false},
      {"/img/", false},
      {"/./a", false},
      {"/../a", false},
      {"/a/..", false},
      {"/a\\b", false},
      {"/c:x.html", false},
      {std::string("/a\0b", 4), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain_stored_name(c.name), c.plain);
  }
}

// Which names fit: every builder rule and every refusal of extract, one case each (extract's
// own table has the refusals' wording).
TEST(StoredNames, FitWhenTheBuilderPacksThemAndExtractWritesThemBack) {
  // Stricter than being plain: "/a/b/c.js" is plain but has a part too many to fit. The length
  // limit counts bytes with the slash: 1 + 23 + 5 is 29 and fits, 1 + 24 + 5 is 30 and does not.
  const struct {
    const char* label;
    std::string name;
    bool fits;
  } cases[] = {
      {"a page", "/index.html", true},
      {"in a folder", "/img/logo.png", true},
      {"upper-case extension", "/LOGO.PNG", true},
      {"29 bytes", "/" + std::string(23, 'a') + ".html", true},
      {"30 bytes", "/" + std::string(24, 'a') + ".html", false},
      {"accented, in UTF-8", "/caf\xc3\xa9.css", true},
      {"three parts", "/a/b/c.js", false},
      {"a folder with a dot", "/img.old/a.png", false},
      {"no packed type", "/a.svg", false},
      {"two dots", "/jquery.min.js", false},
      {"no extension", "/img/readme", false},
      {"no leading slash", "index.html", false},
      {"an empty folder part", "//a.html", false},
      {"not UTF-8", "/sub/\xff\xfe.png", false},
      {"a cut sequence", "/\xc3.html", false},
      {"a device name", "/con.html", false},
      {"a device folder", "/lpt1/a.css", false},
      {"a character Windows cannot hold", "/a?b.js", false},
      {"a folder ending in a space", "/img /a.gif", false},
      {"a control byte", "/a\tb.html", false},
      {"a backslash", "/a\\b.html", false},
      {"a bidirectional override", "/\xe2\x80\xaex.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(stored_name_fits(c.name), c.fits);
  }
}

// The key two names share when a file system that does not count case holds them as one.
TEST(StoredNames, CaseKeyFoldsTheCapitalsFileSystemsFold) {
  // Names are given as UTF-8 bytes, and folding may change the lead byte too: capital sigma U+03A3
  // plus 0x20 is U+03C3, so CE A3 becomes CF 83. In Latin Extended-A the capital is the even code
  // of a pair in some stretches and the odd one in others, hence a case for each.
  const struct {
    const char* label;
    std::string name;
    // In the last case the literals are split after "\xff" because a hex escape takes in every hex
    // digit that follows, and "A" is one.
    std::string key;
  } cases[] = {
      {"ASCII", "/IMG/Logo.PNG", "/img/logo.png"},
      {"Latin-1 A with diaeresis", "/\xc3\x84.html", "/\xc3\xa4.html"},
      {"Latin-1 small letters stay", "/\xc3\xa4\xc3\xbf.html", "/\xc3\xa4\xc3\xbf.html"},
      {"the multiplication sign is no letter", "/\xc3\x97.js", "/\xc3\x97.js"},
      {"sharp s stays", "/\xc3\x9f.js", "/\xc3\x9f.js"},
      {"Latin Extended-A, even pairs (A with macron)", "/\xc4\x80.css", "/\xc4\x81.css"},
      {"Latin Extended-A, odd pairs (L with acute)", "/\xc4\xb9.css", "/\xc4\xba.css"},
      {"Latin Extended-A, Z with caron", "/\xc5\xbd.css", "/\xc5\xbe.css"},
      {"Greek capital sigma", "/\xce\xa3.gif", "/\xcf\x83.gif"},
      {"Greek has no capital at U+03A2", "/\xce\xa2.gif", "/\xce\xa2.gif"},
      {"Cyrillic capital zhe", "/\xd0\x96.png", "/\xd0\xb6.png"},
      {"Cyrillic capital io", "/\xd0\x81.png", "/\xd1\x91.png"},
      {"bytes that are not UTF-8 stay, the rest is folded",
       "/\xff"
       "A.png",
       "/\xff"
       "a.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(case_key(c.name), c.key);
  }
}

}  // namespace
