// kuv_web extract against hostile images and hostile folders: names that must not be written,
// links and files planted in the target folder or swapped in while it runs, a full disk, two
// runs at once. After each, the target folder and the folder outside it are checked whole.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "content_rules.h"
#include "reference_model.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace {

namespace fs = support::fs;
using support::scratch;

// An image of these files, each holding "data of" and its name.
std::vector<unsigned char> image_of(const std::vector<std::string>& names) {
  std::vector<model::record> records;
  records.reserve(names.size());
  // The records keep the order of `names`, which the refusal cases depend on: a repeated name is
  // reported by the offset of the earlier one.
  for (const std::string& n : names)
    records.push_back({0, n, 0, 0, 0, 0, 3, "data of " + n});
  return model::build(records);
}

void write_image(const scratch& dir, const std::vector<unsigned char>& b) {
  support::write_file(dir / "image.bin", std::string(b.begin(), b.end()));
}

// Everything under `root`, links not followed: each relative name with its contents,
// "<folder>", "<link to ...>" or "<other>"; "<absent>" when root itself is not there.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling link standing at root counts as present.
  // The single marker entry lets a folder that was never made be compared like any other.
  if (!fs::exists(fs::symlink_status(root, ec))) return {{"", "<absent>"}};
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != decltype(it)();
       it.increment(ec)) {
    const std::string rel = name_bytes(fs::relative(it->path(), root));
    // Asked without following links, so that a link to a folder is recorded as a link and a linked
    // file's contents are not read.
    const fs::file_status st = fs::symlink_status(it->path());
    if (fs::is_symlink(st)) {
      out[rel] = "<link to " + name_bytes(fs::read_symlink(it->path())) + ">";
    } else if (fs::is_directory(st)) {
      out[rel] = "<folder>";
    } else if (fs::is_regular_file(st)) {
      out[rel] = support::read_file(it->path());
    } else {
      // A FIFO ends up here without being opened, since reading one that has no writer would wait.
      out[rel] = "<other>";
    }
  }
  return out;
}

// Each case starts from a folder holding image.bin and outside/b.css ("untouched").
void plant_outside(const scratch& dir) {
  support::write_file(dir / "outside/b.css", "untouched");
}

// What a planted entry needs: links, hard links and FIFOs are made here only where the
// system lets the tests make them.
bool try_plant(void (*plant)(const scratch&), const scratch& dir, std::string* why) {
  // A plant reports failure by throwing, as these std::filesystem calls do by themselves. The
  // caller then skips the case instead of failing it.
  try {
    plant(dir);
    return true;
  } catch (const std::exception& e) {
    *why = e.what();
    return false;
  }
}

// Images whose names may not be written: a name refused on its own (one that would leave the
// folder, one that a listing shows escaped, one that Windows cannot hold, one that is not UTF-8),
// or names refused together (twice, a file and a folder of one name, only case apart). Each is
// refused before anything is written, with its reason, and nothing is made inside the target
// folder, its parents or outside.
TEST(Extract, RefusedNamesWriteNothing) {
  // Each image is extracted to inner/x, whose parent does not exist either. A name that is bad on
  // its own is also put to unsafe_name_reason directly, and at the end a list of near misses must
  // get no reason from it.
  struct refused {
    const char* label;
    // When `alone` is set the bad name must stand last, as the test hands names.back() to
    // unsafe_name_reason. Where a good name comes before it, a tool that wrote files as it checked
    // them would leave that one behind.
    std::vector<std::string> names;
    bool alone;        // the last name is refused on its own, with this reason
    // Only a fragment: it is searched for in the tool's error text and, for a name refused alone,
    // in the reason itself.
    const char* says;  // in the message
  };
  const char* const dots = "has a \".\" or \"..\" part";
  const char* const empty = "has an empty part";
  const char* const control = "a \":\" or a control character";
  const char* const escaped = "holds a C1 control or a bidirectional control character";
  const char* const no_start = "does not start with \"/\" and a name";
  const char* const device = "keeps for a device";
  // The C1 name is split into two literals because the 2 after \x9b would be read as part of the
  // escape. \xc0\xaf is an overlong form of the slash (0x2F), \xed\xa0\x80 encodes the surrogate
  // U+D800, and \xc3\x89 and \xc3\xa9 are a capital and a small e with acute, a pair that ASCII
  // folding alone would miss.
  const refused cases[] = {
      {"a parent part", {"/fine.html", "/../evil.html"}, true, dots},
      {"a parent part in a folder", {"/fine.html", "/img/../../x.js"}, true, dots},
      {"two slashes at the start", {"/fine.html", "//etc.css"}, true, empty},
      {"a backslash", {"/fine.html", "/a\\b.css"}, true, control},
      {"a drive", {"/fine.html", "/C:evil.js"}, true, control},
      {"three parts", {"/fine.html", "/a/b/c.html"}, true, "has more than two parts"},
      {"a dot part", {"/fine.html", "/./x.js"}, true, dots},
      {"the slash alone", {"/fine.html", "/"}, true, no_start},
      {"no slash", {"/fine.html", "noslash.js"}, true, no_start},
      {"two slashes inside", {"/fine.html", "/a//b.js"}, true, empty},
      {"a folder without a file", {"/fine.html", "/img/"}, true, empty},
      {"a folder's parent", {"/fine.html", "/img/.."}, true, dots},
      {"a newline", {"/fine.html", "/new\nline.js"}, true, control},
      // What a listing shows escaped: C1 controls (U+009B, U+0085), a right-to-left override
      // (U+202E), an isolate (U+2066).
      {"C1 control CSI",
       {"/fine.html", ("/a\xc2\x9b"
                       "2J.html")},
       true,
       escaped},
      {"C1 control NEL", {"/fine.html", "/x\xc2\x85.js"}, true, escaped},
      {"right-to-left override", {"/fine.html", "/\xe2\x80\xaelmth.exe.html"}, true, escaped},
      {"isolate", {"/fine.html", "/\xe2\x81\xa6x.css"}, true, escaped},
      {"embedding in a folder", {"/fine.html", "/img/\xe2\x80\xaax.png"}, true, escaped},
      {"CON", {"/ok.css", "/CON"}, true, device},
      {"con with an extension", {"/con.html"}, true, device},
      {"LPT1 in a folder", {"/img/LPT1.txt"}, true, device},
      {"COM9 with two extensions", {"/COM9.tar.gz"}, true, device},
      {"a folder named aux", {"/aux/x.html"}, true, device},
      {"nul in lower case", {"/nul.js"}, true, device},
      {"a folder ending in a dot", {"/a./b.html"}, true, "ending in"},
      {"a name ending in a space", {"/b.html "}, true, "ending in"},
      {"a folder ending in a space", {"/img /x.css"}, true, "ending in"},
      {"a question mark", {"/what?.html"}, true, "Windows cannot hold"},
      {"a pipe", {"/a|b.css"}, true, "Windows cannot hold"},
      {"a cut UTF-8 sequence", {"/ok.css", "/\xc3(.html"}, true, "not valid UTF-8"},
      {"a UTF-16 surrogate", {"/\xed\xa0\x80.html"}, true, "not valid UTF-8"},
      {"an overlong slash", {"/\xc0\xaf.html"}, true, "not valid UTF-8"},
      // Names refused together.
      {"a name twice", {"/a.html", "/b.css", "/a.html"}, false, "repeats the one at offset 4"},
      {"a file, then a folder of its name", {"/a", "/a/b.html"}, false, "is also the folder of"},
      {"a folder, then a file of its name", {"/a/b.html", "/a"}, false, "is also the folder of"},
      {"names that differ in case", {"/A.html", "/a.html"}, false, "differ only in case"},
      {"folders that differ in case", {"/IMG/a.png", "/img/A.PNG"}, false, "differ only in case"},
      {"accented capitals",
       {"/\xc3\x89t\xc3\xa9.js", "/\xc3\xa9t\xc3\xa9.js"},
       false,
       "only in case"},
      {"a file and a folder that differ in case",
       {"/Img", "/img/a.png"},
       false,
       "is also the folder"},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.alone) {
      EXPECT_NE(unsafe_name_reason(c.names.back()).find(c.says), std::string::npos)
          << unsafe_name_reason(c.names.back());
    }
    scratch dir;
    plant_outside(dir);
    write_image(dir, image_of(c.names));
    const auto outside = tree(dir / "outside");
    // Joined to inner/x, both /../evil.html and /img/../../x.js would land in inner. The check
    // below that inner is absent covers them, and shows that not even the parent folder was made.
    const support::run_result r =
        support::run_kuv_web({"extract", "image.bin", "inner/x"}, dir.root);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("; nothing extracted"), std::string::npos) << r.errors;
    EXPECT_EQ(tree(dir / "inner"), (std::map<std::string, std::string>{{"", "<absent>"}}))
        << "nothing may be written";
    EXPECT_EQ(tree(dir / "outside"), outside);
    EXPECT_FALSE(fs::exists(dir / "evil.html"));
    EXPECT_FALSE(fs::exists(dir / "x.js"));
  }
  // Near misses that must pass: a leading dot that is not a dot part, spaces inside a name, words
  // that merely begin like CON, and well-formed UTF-8 beyond ASCII.
  for (const char* fine : {"/index.html", "/img/logo.png", "/.html", "/a b/c d.js", "/CONSOLE.html",
                           "/con_x.css", "/caf\xc3\xa9.png"}) {
    SCOPED_TRACE(fine);
    EXPECT_EQ(unsafe_name_reason(fine), "");
  }
}

// In each case /index.html is free and the obstacle belongs to a later name of the image. Since
// index.html must not appear either, extract has to look at all its targets before it writes the
// first.
TEST(Extract, NeverWritesThroughWhatStandsInTheFolder) {
  struct planted {
    const char* label;
    void (*plant)(const scratch&);
    const char* says;
  };
  // A hard link looks like any plain file, so it falls under the rule for a file already there:
  // what exists is not overwritten. Writing into it would change outside/b.css, as both names
  // share one file.
  const planted cases[] = {
      {"subfolder is a link",
       [](const scratch& d) { fs::create_directory_symlink(d / "outside", d / "x/img"); },
       "x/img exists and is not a plain folder"},
      {"file is a link",
       [](const scratch& d) { fs::create_symlink(d / "outside/b.css", d / "x/b.css"); },
       "x/b.css exists and is not a plain file"},
      {"file is a dangling link",
       [](const scratch& d) { fs::create_symlink(d / "outside/new.css", d / "x/b.css"); },
       "x/b.css exists and is not a plain file"},
      {"file is a hard link",
       [](const scratch& d) { fs::create_hard_link(d / "outside/b.css", d / "x/b.css"); },
       "x/b.css already exists"},
      {"file is already there",
       [](const scratch& d) { support::write_file(d / "x/b.css", "mine"); },
       "x/b.css already exists"},
      {"subfolder is a file", [](const scratch& d) { support::write_file(d / "x/img", "mine"); },
       "x/img exists and is not a plain folder"},
      {"a file stands where a folder's file goes",
       [](const scratch& d) { support::write_file(d / "x/img/a.png", "mine"); },
       "x/img/a.png already exists"},
      {"file is a folder", [](const scratch& d) { fs::create_directories(d / "x/b.css"); },
       "x/b.css exists and is not a plain file"},
#ifndef _WIN32
      {"file is a FIFO",
       [](const scratch& d) {
         // mkfifo reports failure through its result, while try_plant learns of it only from an
         // exception.
         if (mkfifo((d / "x/b.css").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
       },
       "x/b.css exists and is not a plain file"},
#endif
  };
  for (const planted& c : cases) {
    SCOPED_TRACE(c.label);
    scratch dir;
    plant_outside(dir);
    write_image(dir, image_of({"/index.html", "/img/a.png", "/b.css"}));
    fs::create_directories(dir / "x");
    std::string why;
    if (!try_plant(c.plant, dir, &why)) {
      std::printf("skipped \"%s\": this system cannot plant it (%s)\n", c.label, why.c_str());
      continue;
    }
    // Taken after planting, so the planted entry is part of what must stay unchanged.
    const auto inside = tree(dir / "x");
    const auto outside = tree(dir / "outside");
    const support::run_result r = support::run_kuv_web({"extract", "image.bin", "x"}, dir.root);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("; nothing extracted"), std::string::npos) << r.errors;
    EXPECT_EQ(tree(dir / "x"), inside);
    EXPECT_EQ(tree(dir / "outside"), outside);
    EXPECT_FALSE(fs::exists(dir / "outside/new.css"));
  }
}

// The accepted case: a target folder and a subfolder that already exist are no reason to refuse,
// as long as no file of the image is there. The folder "a b" is one that extract has to make.
TEST(Extract, IntoAFolderThatHoldsOtherThings) {
  scratch dir;
  plant_outside(dir);
  const std::vector<std::string> names = {"/index.html",      "/img/a.png",  "/CONSOLE.css",
                                          "/caf\xc3\xa9.png", "/a b/c d.js", "/.html"};
  write_image(dir, image_of(names));
  support::write_file(dir / "x/img/keep.txt", "kept");
  support::write_file(dir / "x/keep.txt", "kept");
  const support::run_result r = support::run_kuv_web({"extract", "image.bin", "x"}, dir.root);
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  std::map<std::string, std::string> want = {{"img", "<folder>"},
                                             {name_bytes(fs::path("img") / "keep.txt"), "kept"},
                                             {"keep.txt", "kept"},
                                             {"a b", "<folder>"}};
  // The leading slash is dropped to get a name relative to x, and make_preferred turns the inner
  // one into the platform's separator, so that the keys match those from tree.
  for (const std::string& n : names)
    want[name_bytes(to_path(n.substr(1)).make_preferred())] = "data of " + n;
  EXPECT_EQ(tree(dir / "x"), want);
}

TEST(Extract, AFullDiskLeavesNothingBehind) {
#ifdef _WIN32
  GTEST_SKIP() << "a file size limit needs POSIX";
#else
  // For a new folder `before` is the "<absent>" entry, so extract must take away x itself again.
  // For one that was there, it must remove its own files and leave keep.txt.
  for (const bool folder_was_there : {false, true}) {
    SCOPED_TRACE(folder_was_there ? "into a folder that was there" : "into a new folder");
    scratch dir;
    plant_outside(dir);
    // a.html comes first and its 1000 bytes fit under the limit of 100000; the 300000 bytes of
    // big.png do not. Whatever was made before that failure, a.html and the folder img included,
    // must be gone afterwards.
    std::vector<model::record> records = {
        {0, "/a.html", 0, 0, 0, 0, 1, std::string(1000, 'a')},
        {0, "/img/big.png", 0, 0, 0, 0, 5, support::pseudo_random(300000, 7)},
        {0, "/c.css", 0, 0, 0, 0, 2, "c"}};
    write_image(dir, model::build(records));
    if (folder_was_there) support::write_file(dir / "x/keep.txt", "kept");
    const auto before = tree(dir / "x");
    support::run_options options;
    // A limit on file size takes the place of the full disk, so that the write of big.png fails
    // without a small disk to fill.
    options.file_size_limit = 100000;
    const support::run_result r =
        support::run_kuv_web({"extract", "image.bin", "x"}, dir.root, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.errors.find("cannot write x/img/big.png"), std::string::npos) << r.errors;
    EXPECT_EQ(tree(dir / "x"), before);
  }
#endif
}

#ifndef _WIN32

// A large image whose files alternate between the folder "img" and DIR itself, so that the
// folder is opened again for every other file.
std::vector<unsigned char> alternating_image(int files) {
  std::vector<model::record> records;
  // Even numbers go into img and odd ones into DIR: /img/f0.css, /f1.css, /img/f2.css. One counter
  // serves both, so no two names clash, and it also seeds each file's contents.
  for (int i = 0; i < files; ++i) {
    const std::string name = (i % 2 == 0 ? "/img/f" : "/f") + std::to_string(i) + ".css";
    records.push_back({0, name, 0, 0, 0, 0, 2, support::pseudo_random(4096, i)});
  }
  return model::build(records);
}

#endif

// The race cannot be steered, so a run may succeed or fail. What each of the 20 rounds checks is
// that outside still holds its one file, unchanged.
TEST(Extract, ALinkSwappedInWhileItRunsIsNeverWrittenThrough) {
#ifdef _WIN32
  GTEST_SKIP() << "renaming links over folders from another thread needs POSIX";
#else
  scratch dir;
  plant_outside(dir);
  // Of the 4000 files 2000 go into img, which gives the swapper that many writes to the folder to
  // fall between.
  write_image(dir, alternating_image(4000));
  int wrote_through = 0;
  int refused = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(dir / "x");
    fs::create_directories(dir / "x");
    std::atomic<bool> stop{false};
    // Moves the real folder aside and renames a link to the outside into its place, over and
    // over, while the extraction runs.
    std::thread swapper([&] {
      const std::string img = name_bytes(dir / "x/img");
      const std::string tmp = name_bytes(dir / "x/link");
      const std::string outside = name_bytes(dir / "outside");
      // The counter gives each entry moved aside a name of its own, as renaming onto a folder that
      // holds files would fail. The results are dropped because each step may fail, depending on
      // how far extract has come.
      for (int k = 0; !stop; ++k) {
        (void)::rename(img.c_str(), name_bytes(dir / ("x/moved" + std::to_string(k))).c_str());
        (void)::symlink(outside.c_str(), tmp.c_str());
        (void)::rename(tmp.c_str(), img.c_str());
        // On every second turn the link is taken away again, so that extract can also find the
        // name free and make a real folder there for a later turn to move aside.
        if (k % 2 == 0) (void)::unlink(img.c_str());
      }
    });
    const support::run_result r = support::run_kuv_web({"extract", "image.bin", "x"}, dir.root);
    // Set after the run has ended, so the swapping is not called off while extract works. The join
    // must come before outside is read and before the locals the thread refers to go away.
    stop = true;
    swapper.join();
    // Counted for the printed line only: no number of refusals is required, since it depends on
    // timing.
    if (r.exit_code != 0) ++refused;
    const auto outside = tree(dir / "outside");
    if (outside != std::map<std::string, std::string>{{"b.css", "untouched"}}) ++wrote_through;
    EXPECT_EQ(outside, (std::map<std::string, std::string>{{"b.css", "untouched"}}));
  }
  EXPECT_EQ(wrote_through, 0);
  std::printf("%d of 20 runs refused the swapped link\n", refused);
#endif
}

// A full disk while a loop swaps the folder that extract made with a link (RENAME_EXCHANGE):
// whatever the loop's timing, no file extract wrote remains, and a folder it made remains only
// when the message says so.
TEST(Extract, AFailureWhileItsFolderIsSwappedLeavesOnlyWhatItNames) {
#ifndef __linux__
  GTEST_SKIP() << "exchanging a folder and a link in one step needs Linux's renameat2";
#else
  // 300000 bytes against the limit of 100000 set below, so extract cannot finish either image,
  // whatever the swaps do.
  const std::string big = support::pseudo_random(300000, 3);
  struct {
    const char* label;
    std::vector<model::record> records;
  } cases[] = {
      {"the write fails in DIR",
       {{0, "/img/a.css", 0, 0, 0, 0, 2, "a"},
        {0, "/img/b.css", 0, 0, 0, 0, 2, std::string(5000, 'b')},
        {0, "/big.png", 0, 0, 0, 0, 5, big}}},
      {"the write fails in the swapped folder",
       {{0, "/img/a.css", 0, 0, 0, 0, 2, std::string(5000, 'a')},
        {0, "/img/big.png", 0, 0, 0, 0, 5, big}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    scratch dir;
    plant_outside(dir);
    write_image(dir, model::build(c.records));
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      fs::remove_all(dir / "x");
      fs::create_directories(dir / "x");
      // The exchange needs both names to exist. The link is there from the start, so the calls
      // fail until extract makes img and can succeed from then on.
      fs::create_directory_symlink(dir / "outside", dir / "x/link");
      std::atomic<bool> stop{false};
      std::thread swapper([&] {
        const std::string img = name_bytes(dir / "x/img");
        const std::string link = name_bytes(dir / "x/link");
        // The bound on k ends the thread even if `stop` is set very late.
        for (int k = 0; !stop && k < 10000000; ++k)
          (void)::renameat2(AT_FDCWD, img.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      });
      support::run_options options;
      options.file_size_limit = 100000;
      const support::run_result r =
          support::run_kuv_web({"extract", "image.bin", "x"}, dir.root, options);
      stop = true;
      swapper.join();
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(tree(dir / "outside"),
                (std::map<std::string, std::string>{{"b.css", "untouched"}}));
      bool folder_remains = false;
      for (const auto& [name, what] : tree(dir / "x")) {
        // Judged by kind and not by name, as the swaps can leave the folder under the link's name.
        // The test puts no regular file in x, so one found here is extract's. rfind at position 0
        // tests for a prefix.
        EXPECT_TRUE(what == "<folder>" || what.rfind("<link to ", 0) == 0)
            << name << " remains: " << r.errors;
        if (what == "<folder>") folder_remains = true;
      }
      if (folder_remains) {
        // The message has to agree with the disk: a folder left behind must be named, and without
        // one the usual "nothing extracted" is due.
        EXPECT_NE(r.errors.find("but the folder it made as x/img (moved away"), std::string::npos)
            << r.errors;
      } else {
        EXPECT_NE(r.errors.find("; nothing extracted\n"), std::string::npos) << r.errors;
      }
    }
  }
#endif
}

TEST(Extract, TwoRunsAtOnceNeverMix) {
#ifdef _WIN32
  GTEST_SKIP() << "two runs started side by side need POSIX";
#else
  scratch dir;
  plant_outside(dir);
  const std::vector<unsigned char> b = alternating_image(400);
  write_image(dir, b);
  const model::image img = model::parse(b);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(dir / "x");
    support::run_options options;
    options.args = {"extract", "image.bin", "x"};
    // Both runs are started before either is waited for, so that they can overlap.
    const int first = support::spawn_program(KUV_WEB_COMPANION_PATH, dir.root, options, nullptr);
    const int second = support::spawn_program(KUV_WEB_COMPANION_PATH, dir.root, options, nullptr);
    const int a = support::wait_tool(first);
    const int b2 = support::wait_tool(second);
    // Two successes are ruled out because a file already there is refused. Two failures are
    // allowed, as each run may have met the other's files.
    EXPECT_TRUE(a == 1 || b2 == 1) << "one of them finds the other's files in its way";
    std::map<std::string, std::string> got = tree(dir / "x");
    // When x is absent, tree returns one entry with an empty name, which the count below would
    // take for a file.
    got.erase("");
    std::size_t files = 0;
    for (const auto& [name, content] : got) {
      if (content != "<folder>") ++files;
    }
    if (a == 0 || b2 == 0) {
      // The run that failed may clean up only what it wrote itself: if it removed or replaced a
      // file of the other run, the count or the contents would differ.
      EXPECT_EQ(files, img.records.size()) << "the run that succeeded left every file whole";
      for (const model::record& rec : img.records)
        EXPECT_EQ(got[rec.name.substr(1)], rec.data) << rec.name;
    } else {
      // Folders are not counted, so an empty one may remain after two failures.
      EXPECT_EQ(files, 0u) << "two failed runs leave no file";
    }
  }
#endif
}

}  // namespace
