// kuv_web explain: a table of data folders, each with the exact lines expected and the exit
// status; on the same folders, the builder packs exactly the files explain calls packed (read
// back by the tests' own image reader). And the reasons given for a name missing from an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "explain.h"
#include "reference_model.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = support::fs;
using support::scratch;
using support::write_file;

// The lines of a run, the summary line last; the others in the file system's order, so sorted.
struct explained {
  std::vector<std::string> lines;
  std::string summary;
};

// Empty output gives no lines and an empty summary, which is what the case without a data folder
// expects.
explained split(const std::string& output) {
  explained e;
  e.lines = support::lines_of(output);
  if (!e.lines.empty()) {
    // Taken from the back before the sort below, which would otherwise mix the summary in among
    // the other lines. The guard matters because back() on an empty vector is undefined.
    e.summary = e.lines.back();
    e.lines.pop_back();
  }
  std::sort(e.lines.begin(), e.lines.end());
  return e;
}

struct folder_case {
  const char* label;
  std::function<bool(const scratch&, std::string*)> make;  // false: cannot be made here (why)
  // Notes about packed files belong here too: a page with a second region gives one line and still
  // 0 left out.
  std::vector<std::string> left_out;                       // explain's lines, any order
  // Its leading number is compared with how many files --all calls packed. Empty counts as 0
  // there, and turns off the check of --all's last line.
  std::string summary;                                     // empty: none, and `errors`
  // Expected of explain with and without --all: 1 in the cases where something is left out or the
  // data folder is missing, 0 where the lines are only notes.
  int exit_code;
  bool as_unprivileged = false;          // run the tools as a user whom permissions stop
  // Must match, once sorted, what remains of --all's output after the packed files, the lines in
  // `left_out` and the summary are taken away.
  std::vector<std::string> inside = {};  // what --all adds: the files in folders never entered
  std::string errors = "";
  std::string all_summary = "";  // --all's, where it differs: every line it lists counted
};

bool files(const scratch& dir, const std::vector<std::string>& names) {
  for (const std::string& n : names)
    write_file(dir / n, "content of " + n);
  return true;
}

const std::string& long_name() {  // stored: 31 bytes
  // 5 bytes of data/, 25 of n and 5 of .html make 35. The stored name drops the 4 bytes of data
  // and keeps the slash, so it has 31, two over the limit of 29.
  static const std::string name = "data/" + std::string(25, 'n') + ".html";
  return name;
}
const std::string& fits() {  // stored: 29 bytes
  // 9 + 19 + 5 = 33 bytes, less the 4 of data, is exactly 29, the longest stored name still
  // packed. The folder part counts towards the length.
  static const std::string name = "data/sub/" + std::string(19, 'f') + ".html";
  return name;
}

// What --all says of a file inside data/img/deep.
std::string deep_file(const std::string& name) {
  return "data/img/deep/" + name +
         ": inside data/img/deep: a folder below the first level is never entered";
}

std::vector<folder_case> folder_cases() {
  // The fields are filled by position, so a case that sets `errors` or `all_summary` has to spell
  // out the defaults that come before them.
  std::vector<folder_case> cases = {
      {"everything is packed",
       [](const scratch& d, std::string*) {
         return files(d, {"data/index.html", "data/img/logo.png", "data/STYLE.CSS", "data/.html"});
       },
       {},
       "4 files will be packed, 0 left out",
       0},
      {"an empty data folder",
       [](const scratch& d, std::string*) { return fs::create_directories(d / "data/"); },
       {},
       "0 files will be packed, 0 left out",
       0},
      {"no data folder",
       [](const scratch&, std::string*) { return true; },
       {},
       "",
       1,
       false,
       {},
       "kuv_web: data: no such file\n"},
      // Not an omission: the exit status stays 0.
      {"a page with a second region",
       [](const scratch& d, std::string*) {
         // The second region starts at 17: 3 bytes of <p>, 9 of the first region and 5 of the text
         // between them.
         write_file(d / "data/index.html", "<p>/*<%a%>*/ and /*<%b%>*/</p>");
         // The second mark is opened but never closed, so it makes no region and no line is
         // expected.
         write_file(d / "data/one.html", "<p>/*<%a%>*/ and /*<%b</p>");
         // The closing mark at the start, the opening mark inside a region and the region after
         // the NUL must not count as a second region. The NUL is added as a char because one
         // inside the literal would end the string built from it.
         write_file(d / "data/img/a.css", std::string("%>*/ /*<% /*<%x%>*/") + '\0' + "/*<%y%>*/");
         return true;
       },
       {"data/index.html: a second region at offset 17 stays as it is (only the first is filled)"},
       "3 files will be packed, 0 left out",
       0},
      // Not an omission either: the device answers these pages with their own status.
      {"pages named like the device's error pages",
       [](const scratch& d, std::string*) {
         return files(d, {"data/404.html", "data/400.html", "data/501.html", "data/img/404.html",
                          "data/s501.css"});
       },
       {"data/404.html: the device answers it with status 404, as its web server's own error "
        "page",
        "data/400.html: the device answers it with status 400, as its web server's own error "
        "page",
        "data/501.html: the device answers it with status 501, as its web server's own error "
        "page"},
       "5 files will be packed, 0 left out",
       0},
      // Sparse: no room taken on disk, and the region search ends at the first NUL.
      {"offsets past 4 GiB",
       [](const scratch& d, std::string*) {
         files(d, {"data/index.html"});
         write_file(d / "data/huge.png", "");
         // 5 GiB is 5368709120 bytes, past 4 GiB (4294967296) on its own, so it does not matter
         // whether index.html is read before or after it. The 64-bit operand is needed because 5
         // shifted by 30 does not fit a 32-bit int.
         fs::resize_file(d / "data/huge.png", std::uint64_t{5} << 30);
         return true;
       },
       {"data/huge.png: with the files packed before it, it would put an offset of the image past "
        "4 GiB (the builder's \"is too large!\")"},
       "1 file will be packed, 1 left out",
       1},
      {"extensions outside the packed types",
       [](const scratch& d, std::string*) {
         // Eight files, one packed. Logo.Png fails because its extension mixes cases,
         // gitweb.min.js because the extension is read as .min.js. LICENSE has to sit in img:
         // directly in data, a name without a dot gets another reason.
         return files(
             d, {"data/index.html", "data/favicon.ico", "data/img/logo.svg", "data/img/photo.jpeg",
                 "data/Logo.Png", "data/gitweb.min.js", "data/quickstart.htm", "data/img/LICENSE"});
       },
       {"data/favicon.ico: .ico is not a packed type",
        "data/img/logo.svg: .svg is not a packed type",
        "data/img/photo.jpeg: .jpeg is not a packed type",
        "data/Logo.Png: .Png is not a packed type (.png and .PNG are)",
        ("data/gitweb.min.js: .min.js is not a packed type (the extension runs from the first "
         "\".\")"),
        "data/quickstart.htm: .htm is not a packed type",
        "data/img/LICENSE: a name without an extension is not a packed type"},
       "1 file will be packed, 7 left out",
       1},
      {"a name longer than 29 bytes",
       [](const scratch& d, std::string*) {
         return files(d, {long_name(), fits()});
       },
       {long_name() + ": its stored name " + long_name().substr(4) +
        " is 31 bytes, longer than 29"},
       "1 file will be packed, 1 left out",
       1},
      {"a folder whose name has a dot",
       [](const scratch& d, std::string*) {
         return files(d, {"data/v1.2/app.js", "data/v1.2/index.html", "data/app.js"});
       },
       {"data/v1.2: a folder whose name has a \".\" is never entered"},
       "1 file will be packed, 1 left out",
       1,
       false,
       {"data/v1.2/app.js: inside data/v1.2: a folder whose name has a \".\" is never entered",
        "data/v1.2/index.html: inside data/v1.2: a folder whose name has a \".\" is never "
        "entered"},
       "",
       "1 file will be packed, 3 left out, 2 of them in 1 folder that is never entered"},
      {"below the first folder level",
       [](const scratch& d, std::string*) {
         // The file b/c.png is found two levels below img, yet its folder b gets no line of its
         // own: 2 folders and 2 files make the 4 of --all.
         return files(d, {"data/img/old/b.png", "data/img/a/b/c.png", "data/img/a.png"});
       },
       {"data/img/old: a folder below the first level is never entered",
        "data/img/a: a folder below the first level is never entered"},
       "1 file will be packed, 2 left out",
       1,
       false,
       {"data/img/old/b.png: inside data/img/old: a folder below the first level is never "
        "entered",
        "data/img/a/b/c.png: inside data/img/a: a folder below the first level is never entered"},
       "",
       "1 file will be packed, 4 left out, 2 of them in 2 folders that are never entered"},
      {"files left out beside folders that are never entered, each file inside counted",
       [](const scratch& d, std::string*) {
         // The plain count is 3: one file and two folders. --all adds 2 files from v1.2 and 4 from
         // deep, one of them a level further down, to make 9.
         return files(d, {"data/index.html", "data/a.svg", "data/v1.2/x.js", "data/v1.2/y.css",
                          "data/img/p.png", "data/img/deep/1.png", "data/img/deep/2.png",
                          "data/img/deep/3.png", "data/img/deep/more/4.png"});
       },
       {"data/a.svg: .svg is not a packed type",
        "data/v1.2: a folder whose name has a \".\" is never entered",
        "data/img/deep: a folder below the first level is never entered"},
       "2 files will be packed, 3 left out",
       1,
       false,
       {"data/v1.2/x.js: inside data/v1.2: a folder whose name has a \".\" is never entered",
        "data/v1.2/y.css: inside data/v1.2: a folder whose name has a \".\" is never entered",
        deep_file("1.png"), deep_file("2.png"), deep_file("3.png"), deep_file("more/4.png")},
       "",
       "2 files will be packed, 9 left out, 6 of them in 2 folders that are never entered"},
      {"packed names that extract refuses are said, and not counted as left out",
       [](const scratch& d, std::string* why) {
#ifdef _WIN32
         *why = "Windows holds neither two names that differ only in case nor con.html";
         (void)d;
         return false;
#else
         (void)why;
         // The first two names are a capital and a small a with umlaut in UTF-8, so the comparison
         // has to fold more than ASCII letters. Each is reported against the other, while con.html
         // is refused by itself.
         return files(
             d, {"data/index.html", "data/\xc3\x84.html", "data/\xc3\xa4.html", "data/con.html"});
#endif
       },
       {"data/\xc3\x84.html: packed, but extract refuses the image: its stored name differs from "
        "/\xc3\xa4.html only in case",
        "data/\xc3\xa4.html: packed, but extract refuses the image: its stored name differs from "
        "/\xc3\x84.html only in case",
        "data/con.html: packed, but extract refuses the image: its stored name has a part that "
        "Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9)"},
       "4 files will be packed, 0 left out",
       0},
      {"a file without a dot directly in data",
       [](const scratch& d, std::string*) {
         return files(d, {"data/README", "data/a.css"});
       },
       {"data/README: a file without \".\" directly in the data folder is taken for a folder, "
        "and left out"},
       "1 file will be packed, 1 left out",
       1},
      {"a folder with a packed type's extension",
       [](const scratch& d, std::string*) {
         // This name has a dot too, but the reason about the extension is the one given, and --all
         // adds no line for the x.css inside.
         return fs::create_directories(d / "data/old.css") && files(d, {"data/old.css/x.css"});
       },
       {"data/old.css: a folder with a packed type's extension is not a regular file"},
       "0 files will be packed, 1 left out",
       1},
  };
#ifndef _WIN32
  cases.push_back({"links: to a folder and a file are followed, a dangling one is left out",
                   [](const scratch& d, std::string*) {
                     files(d, {"elsewhere/a.png", "target.css", "data/index.html"});
                     fs::create_directory_symlink(d / "elsewhere", d / "data/linked");
                     fs::create_symlink(d / "target.css", d / "data/link.css");
                     fs::create_symlink(d / "nowhere.js", d / "data/gone.js");
                     return true;
                   },
                   {"data/gone.js: a link that leads nowhere is not a regular file"},
                   "3 files will be packed, 1 left out",
                   1});
  cases.push_back({"a FIFO with a packed type's extension",
                   [](const scratch& d, std::string* why) {
                     files(d, {"data/a.css"});
                     // A plain open of a FIFO for reading waits for a writer, so a tool that
                     // opened this one would hang instead of reporting it.
                     if (mkfifo((d / "data/pipe.html").c_str(), 0644) == 0) return true;
                     *why = "mkfifo failed";
                     return false;
                   },
                   {"data/pipe.html: not a regular file (a FIFO, a device or a socket)"},
                   "1 file will be packed, 1 left out",
                   1});
  cases.push_back({"an unreadable folder",
                   [](const scratch& d, std::string*) {
                     files(d, {"data/locked/x.css", "data/a.css"});
                     // Done after x.css is written, as an ordinary user could add nothing once the
                     // permissions are gone. --all cannot list x.css either, so `inside` stays
                     // empty.
                     fs::permissions(d / "data/locked", fs::perms::none);
                     // The builder, run as that user too, must be able to write its image.
                     fs::permissions(d / "out", fs::perms::all);
                     return true;
                   },
                   {"data/locked: the folder cannot be read"},
                   "1 file will be packed, 1 left out",
                   1,
                   true});
#endif
  return cases;
}

// Runs explain, explain --all and the builder on each folder. The first is compared with the
// table, the second is sorted into packed names, lines already known and the rest, and the
// builder's image must hold exactly those packed names.
TEST(Explain, EachReasonOnItsOwnLine) {
  for (const folder_case& c : folder_cases()) {
    SCOPED_TRACE(c.label);
    scratch dir;
    // Made before `make` runs, because the unreadable-folder case changes the permissions of out.
    fs::create_directories(dir / "out");
    std::string why;
    if (!c.make(dir, &why)) {
      std::printf("skipped \"%s\": %s\n", c.label, why.c_str());
      continue;
    }
    support::run_options options;
#ifndef _WIN32
    // Root reads every folder: the tools run as a user whom permissions stop.
    if (c.as_unprivileged && geteuid() == 0) {
      const std::string why_not = support::why_no_unprivileged_run();
      if (!why_not.empty()) {
        std::printf("skipped \"%s\": %s\n", c.label, why_not.c_str());
        continue;
      }
      options.unprivileged = true;
    }
#endif
    const support::run_result r = support::run_kuv_web({"explain"}, dir.root, options);
    const explained got = split(r.output);
    std::vector<std::string> want = c.left_out;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got.lines, want);
    EXPECT_EQ(got.summary, c.summary);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.errors, c.errors);

    // The builder on the same folder packs exactly the files explain --all calls packed; the
    // other lines --all adds name the files inside the folders it never enters.
    const support::run_result all = support::run_kuv_web({"explain", "--all"}, dir.root, options);
    std::set<std::string> packed;
    std::vector<std::string> added;
    // What follows the marker is the stored name. Lines that say a file is packed but extract
    // refuses the image do not contain it, because a comma follows the word there.
    const std::string marker = ": packed as ";
    for (const std::string& line : support::lines_of(all.output)) {
      const std::size_t at = line.find(marker);
      if (at != std::string::npos) {
        packed.insert(line.substr(at + marker.size()));
      } else if (std::find(want.begin(), want.end(), line) == want.end()) {
        // The summary lands here as well, as the last entry, because it is not among the expected
        // lines.
        added.push_back(line);
      }
    }
    if (!c.summary.empty()) {
      // ASSERT rather than EXPECT, since back() and pop_back() below need an element. It ends the
      // whole test, remaining cases included.
      ASSERT_FALSE(added.empty());
      EXPECT_EQ(added.back(), c.all_summary.empty() ? c.summary : c.all_summary);
      added.pop_back();
    }
    std::vector<std::string> inside = c.inside;
    std::sort(inside.begin(), inside.end());
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, inside);
    EXPECT_EQ(all.exit_code, c.exit_code);
    const support::run_result built = support::run_tool(dir.root, options);
    // The missing data folder comes through here too: the builder's image must still parse, and
    // hold no records.
    const model::image img = model::parse(support::read_bytes(dir / "out/kuv_web.bin"));
    ASSERT_EQ(img.error, "") << built.output;
    std::set<std::string> in_image;
    for (const model::record& rec : img.records)
      in_image.insert(rec.name);
    EXPECT_EQ(in_image, packed);
    // stoul reads the leading digits and stops at the space, so "4 files will be packed, 0 left
    // out" gives 4.
    EXPECT_EQ(packed.size(), c.summary.empty() ? 0 : std::stoul(c.summary));
    EXPECT_FALSE(fs::exists(dir / "out/kuv_web.bin.tmp"));
  }
}

// Both spellings must print the same text, so a slash at the end may not be doubled in the names.
// With a single line before the summary, the output can be compared whole without sorting.
TEST(Explain, AnotherDataFolderAndItsSpelling) {
  scratch dir;
  files(dir, {"site/data/a.css", "site/data/b.svg"});
  for (const char* data : {"site/data", "site/data/"}) {
    SCOPED_TRACE(data);
    const support::run_result r = support::run_kuv_web({"explain", data}, dir.root);
    EXPECT_EQ(r.output,
              "site/data/b.svg: .svg is not a packed type\n1 file will be packed, 1 left out\n");
    EXPECT_EQ(r.exit_code, 1);
  }
}

TEST(Explain, NamesAreEscapedForTheTerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "control characters in names need POSIX";
#else
  scratch dir;
  // The name holds a real escape byte, which together with [2J clears a terminal's screen. The
  // expected text has a backslash, an x and two digits in its place.
  files(dir, {"data/evil\x1b[2J.svg"});
  const support::run_result r = support::run_kuv_web({"explain"}, dir.root);
  EXPECT_EQ(
      r.output,
      "data/evil\\x1b[2J.svg: .svg is not a packed type\n0 files will be packed, 1 left out\n");
#endif
}

TEST(Explain, WhyANameIsNotInTheImage) {
  scratch dir;
  files(dir, {"data/index.html", "data/img/logo.svg", "data/img/Logo.png", "data/v1.2/app.js",
              "data/img/old/b.png", long_name(), "outside.html"});
  fs::create_directories(dir / "data/img/empty");
  // The data folder is passed as a relative name, so the current folder must be the scratch one.
  // Declared after `dir`, this object is destroyed before it.
  const support::in_folder here(dir.root);
  const std::string data = "data";
  // Some cases fix which answer wins. /img/old/gone.png lies under a folder never entered but does
  // not exist, so it is plainly missing. /../outside.html would reach a real file if joined to
  // data, and must still be answered as missing.
  struct {
    const char* name;
    std::string want;
  } cases[] = {
      {"/img/logo.svg", data + "/img/logo.svg exists, but .svg is not a packed type"},
      {"/v1.2/app.js", data + "/v1.2/app.js exists, but it is inside " + data +
                           "/v1.2: a folder whose name has a \".\" is never entered"},
      {"/img/old/b.png", data + "/img/old/b.png exists, but it is inside " + data +
                             "/img/old: a folder below the first level is never entered"},
      {"/img/old/gone.png", "no such file in " + data},
      {"/img/logo.png", "no such file in " + data + ", but " + data +
                            "/img/Logo.png differs from it only in case (the device's names count "
                            "case)"},
      {"/nothing.html", "no such file in " + data},
      {"/../outside.html", "no such file in " + data},
      {"/img", data + "/img exists, but it is a folder"},
      {"/index.html", data + "/index.html exists and will be packed: the image is older than it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(why_not_packed(data, c.name), c.want);
  }
  EXPECT_EQ(why_not_packed(data, long_name().substr(4)),
            data + long_name().substr(4) + " exists, but its stored name " + long_name().substr(4) +
                " is 31 bytes, longer than 29");
  // A missing data folder is answered like a missing file, with no message of its own.
  EXPECT_EQ(why_not_packed("nodata", "/index.html"), "no such file in nodata");
}

}  // namespace
