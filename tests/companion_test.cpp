// kuv_web verify and list: damaged and hostile images, the command line, its exit statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "damage_table.h"
#include "exit_status.h"
#include "extract.h"
#include "fit_parts.h"
#include "image_file.h"
#include "reference_model.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using support::scratch;
using bytes_t = std::vector<unsigned char>;

using damage::fix_checksum;
using damage::good_image;
using damage::put_u32;

// Building the string from the byte range keeps zero bytes, which a C string would cut off at the
// first one. The default name is the one check() opens, so a test that passes another name has to
// reach its image through the command line instead.
void write_image(const scratch& dir, const bytes_t& b, const std::string& name = "image.bin") {
  support::write_file(dir / name, std::string(b.begin(), b.end()));
}

// What verify says of an image, called in this process.
std::string check(const scratch& dir) {
  // An empty string means no fault, both from open_image and from verify_image. An image that
  // cannot be opened keeps its opening error and is not verified, so the result is the first fault
  // met, or "" for a valid image.
  image_file f;
  std::string why = open_image(name_bytes(dir / "image.bin"), f);
  if (why.empty()) why = verify_image(f);
  return why;
}

// Each damaged image is judged twice within this process: check() must give the exact fault text,
// and run_extract must fail without creating its target folder.
TEST(Companion, DamagedImagesNameTheirFirstFault) {
  for (const damage::damage_case& c : damage::damaged_images()) {
    SCOPED_TRACE(c.label);
    // A fresh folder for each case keeps an "x" left by one failing case from showing up in the
    // next.
    scratch dir;
    write_image(dir, damage::damaged(c));
    EXPECT_EQ(check(dir), c.fault);
    EXPECT_EQ(run_extract({name_bytes(dir / "image.bin"), name_bytes(dir / "x")}), STATUS_FAILED);
    EXPECT_FALSE(support::fs::exists(dir / "x")) << "an invalid image must write nothing";
  }
}

TEST(Companion, EveryExitStatusEndToEnd) {
  scratch dir;
  write_image(dir, good_image());
  bytes_t backwards = good_image();
  // The pointer is changed first and the checksum redone afterwards, since the checksum has to
  // cover the changed bytes. The cases below expect the complaint about offset 112, not one about
  // the checksum.
  put_u32(backwards, 112, 20);
  fix_checksum(backwards);
  write_image(dir, backwards, "bad.bin");
  write_image(dir, {0xAA, 0x88, 0, 0, 0, 0, 0xAA, 0x88}, "empty.bin");
  // The expected checksum comes from the reference model, not from a fixed number. The cast
  // matters because the program prints it signed: 0xFFFFFFFF would appear as -1. The 23 bytes are
  // the three contents listed below, 13 + 7 + 3.
  const std::string summary =
      "3 files, 23 bytes of data, CRC:" +
      std::to_string(static_cast<int32_t>(model::parse(good_image()).checksum)) + ", image OK\n";
  // Both streams are compared whole, so a stray line on either one fails the case. In the list
  // output the third column is the offset of the contents and the fourth their length: 168 + 13 =
  // 181 and 181 + 7 = 188, so each file starts where the one before it ends. The summary follows
  // the list.
  struct {
    std::vector<std::string> args;
    int exit_code;
    std::string output;  // standard output, whole
    std::string errors;  // standard error, whole
  } cases[] = {
      {{"verify", "image.bin"}, 0, summary, ""},
      {{"list", "image.bin"},
       0,
       "1,/index.html,168,13,2,9\n5,/img/a.png,181,7,0,0\n2,/b.css,188,3,0,0\n" + summary,
       ""},
      {{"verify", "bad.bin"}, 1, "", "kuv_web: bad.bin: next points backwards at offset 112\n"},
      {{"list", "bad.bin"}, 1, "", "kuv_web: bad.bin: next points backwards at offset 112\n"},
      {{"extract", "bad.bin", "x"},
       1,
       "",
       "kuv_web: bad.bin: next points backwards at offset 112\n"},
      {{"verify", "missing.bin"}, 1, "", "kuv_web: missing.bin: no such file\n"},
      // Valid, but nothing anyone means to flash.
      {{"verify", "empty.bin"},
       1,
       "",
       "kuv_web: empty.bin: holds no files (0 files, 0 bytes of data, CRC:0, image OK)\n"},
      {{"list", "empty.bin"},
       1,
       "",
       "kuv_web: empty.bin: holds no files (0 files, 0 bytes of data, CRC:0, image OK)\n"},
      {{"verify", "."}, 1, "", "kuv_web: .: is a folder, not an image\n"},
      {{"bogus"},
       2,
       "",
       "kuv_web: unknown subcommand bogus\nRun with --help for more information.\n"},
  };
  for (const auto& c : cases) {
    // The remainder keeps the index in range for a case of one argument: 1 % 1 is 0, so "bogus" is
    // traced twice, while two or more arguments give index 1. A case with no arguments would
    // divide by zero here.
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    const support::run_result r = support::run_kuv_web(c.args, dir.root);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.errors, c.errors);
  }
  // Among the cases only the extract of bad.bin names x, so this shows that the failed extract did
  // not even create its folder.
  EXPECT_FALSE(support::fs::exists(dir / "x"));
}

// Extract accepts the same eight bytes that verify and list turn down with status 1 in
// EveryExitStatusEndToEnd. Here an image without files is a success, and the target folder is
// still made, with nothing in it.
TEST(Companion, BareTrailerIsAnEmptyImage) {
  scratch dir;
  write_image(dir, {0xAA, 0x88, 0, 0, 0, 0, 0xAA, 0x88});
  const support::run_result r = support::run_kuv_web({"extract", "image.bin", "x"}, dir.root);
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.output, "0 files, 0 bytes of data, CRC:0, image OK\n");
  EXPECT_TRUE(support::fs::is_empty(dir / "x"));
}

TEST(Companion, AnImageNamedOutsideTheAnsiCodePage) {
  // Windows hands a program its arguments in the ANSI code page unless it takes the wide
  // command line.
  scratch dir;
  // The name is given as UTF-8 bytes and must reach the program unchanged. It also holds a space,
  // so it has to arrive as one argument. The characters after the hex escapes, a space and a dot,
  // are no hex digits and so end them.
  write_image(dir, good_image(), "caf\xc3\xa9 \xe2\x82\xac.bin");
  const support::run_result r =
      support::run_kuv_web({"verify", "caf\xc3\xa9 \xe2\x82\xac.bin"}, dir.root);
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  // Searching backwards from position 0 can only match at the very start, which makes this a test
  // for a prefix. The checksum is left out of it.
  EXPECT_EQ(r.output.rfind("3 files, 23 bytes of data", 0), 0u) << r.output;
}

// A path that starts with "/" is a path wherever it stands, never an option: Windows programs
// take "/name" for an option unless told not to.
TEST(Companion, PathsStartingWithASlashAreNeverOptions) {
  scratch dir;
  write_image(dir, good_image());
  support::write_file(dir / "data/a.css", "a{}");
  // Turns a name inside the scratch folder into an absolute path that begins with "/", the form
  // every path in the cases below is given in.
  const auto slashed = [&](const std::string& rel) { return support::slash_path(dir / rel); };
  const std::string image = slashed("image.bin");
  // Stops the test at once if the path lacks its leading slash, since the cases would then prove
  // nothing about slashes.
  ASSERT_EQ(image[0], '/');
  const std::string summary =
      "3 files, 23 bytes of data, CRC:" +
      std::to_string(static_cast<int32_t>(model::parse(good_image()).checksum)) + ", image OK\n";
  // An empty output_has matches any output, because find("") returns 0. The fit case uses that:
  // its result is checked after the loop, through the files it wrote.
  struct {
    std::vector<std::string> args;
    std::string output_has;  // found in standard output
  } cases[] = {
      {{"verify", image}, summary},
      {{"list", image}, "1,/index.html,168,13,2,9\n"},
      {{"extract", image, slashed("x")}, summary},
      {{"diff", image, image}, "3 files, the same in both\n"},
      {{"explain", slashed("data")}, "1 file will be packed, 0 left out\n"},
      {{"fit", slashed("data"), slashed("fitted"), "--report", slashed("report.txt")}, ""},
  };
  // Under wine the host's "/" paths are no folder to fit, which resolves SRC to its real path
  // (std::filesystem::canonical) before it reads it.
#ifdef _WIN32
  const bool fit_takes_slashed = false;
#else
  // Read twice: in the loop to skip the fit case, and after it to skip the checks of files that
  // only fit would have written.
  const bool fit_takes_slashed = true;
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    if (c.args[0] == "fit" && !fit_takes_slashed) {
      std::printf("skipped fit: wine's host paths\n");
      continue;
    }
    const support::run_result r = support::run_kuv_web(c.args, dir.root);
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_NE(r.output.find(c.output_has), std::string::npos) << r.output;
  }
  // The summary alone does not show where extract wrote, so this looks for a file under the
  // slashed target folder.
  EXPECT_TRUE(support::fs::is_regular_file(dir / "x/b.css"));
  if (fit_takes_slashed) {
    // Fit keeps the source folder's own name below the destination, hence fitted/data/a.css and
    // not fitted/a.css.
    EXPECT_TRUE(support::fs::is_regular_file(dir / "fitted/data/a.css"));
    EXPECT_NE(support::read_file(dir / "report.txt").find("fit: 1 file written"),
              std::string::npos);
  }
}

// A file or folder named on the command line that cannot be used is told in one wording per
// case, whichever subcommand meets it.
TEST(Companion, WhatStandsInTheWayOfANamedPathIsToldAlike) {
  scratch dir;
  write_image(dir, good_image());
  // A copy of a valid image, so that its permissions are the only thing that can stop a command
  // from reading it.
  write_image(dir, good_image(), "locked.bin");
  support::write_file(dir / "afile", "a file");
  support::write_file(dir / "site/a.css", "a{}");
  support::fs::create_directories(dir / "folder");
  support::fs::create_directories(dir / "lockeddir");
  // Ends the messages about bad values of --fill and --data. Those are refused as usage errors
  // with status 2, while a serve whose image is unusable exits 1 without this hint.
  const std::string help = "\nRun with --help for more information.\n";
  // The status depends on the subcommand even where the wording is the same: a missing image is 1
  // for verify but 2 for diff, where 1 means that the images differ. Fit also uses 2 and puts its
  // own name in the prefix. Cases that leave out the last field get denied = false. Port 0 asks
  // the system for any free port, so no case depends on a particular one.
  struct {
    std::vector<std::string> args;
    std::string errors;  // standard error, whole
    int exit_code;
    bool denied = false;  // a case of permissions, which root does not meet
  } cases[] = {
      // Nothing there.
      {{"verify", "nothere.bin"}, "kuv_web: nothere.bin: no such file\n", 1},
      {{"list", "nothere.bin"}, "kuv_web: nothere.bin: no such file\n", 1},
      {{"extract", "nothere.bin", "x"}, "kuv_web: nothere.bin: no such file\n", 1},
      {{"diff", "image.bin", "nothere.bin"}, "kuv_web: nothere.bin: no such file\n", 2},
      {{"explain", "nothere"}, "kuv_web: nothere: no such file\n", 1},
      {{"fit", "nothere", "dest"}, "kuv_web fit: nothere: no such file\n", 2},
      {{"fit", "site", "dest", "--report", "nothere/r.txt"},
       "kuv_web fit: nothere/r.txt: no such file\n",
       2},
      {{"serve", "nothere.bin", "--port", "0"}, "kuv_web: nothere.bin: no such file\n", 1},
      {{"serve", "image.bin", "--port", "0", "--fill", "nothere"},
       "--fill: nothere: no such file" + help,
       2},
      // A folder where an image or a file is wanted.
      {{"verify", "folder"}, "kuv_web: folder: is a folder, not an image\n", 1},
      {{"list", "folder"}, "kuv_web: folder: is a folder, not an image\n", 1},
      {{"extract", "folder", "x"}, "kuv_web: folder: is a folder, not an image\n", 1},
      {{"diff", "folder", "image.bin"}, "kuv_web: folder: is a folder, not an image\n", 2},
      {{"serve", "folder", "--port", "0"}, "kuv_web: folder: is a folder, not an image\n", 1},
      {{"fit", "site", "dest", "--report", "folder"},
       "kuv_web fit: folder: is a folder, not a file\n",
       2},
      // A file where a folder is wanted.
      {{"extract", "image.bin", "afile"}, "kuv_web: afile: is a file, not a folder\n", 1},
      {{"explain", "afile"}, "kuv_web: afile: is a file, not a folder\n", 1},
      {{"fit", "afile", "dest"}, "kuv_web fit: afile: is a file, not a folder\n", 2},
      {{"fit", "site", "afile"}, "kuv_web fit: afile: is a file, not a folder\n", 2},
      {{"serve", "image.bin", "--port", "0", "--data", "afile"},
       "--data: afile: is a file, not a folder" + help,
       2},
      // No permission.
      {{"verify", "locked.bin"}, "kuv_web: locked.bin: permission denied\n", 1, true},
      {{"list", "locked.bin"}, "kuv_web: locked.bin: permission denied\n", 1, true},
      {{"extract", "locked.bin", "x"}, "kuv_web: locked.bin: permission denied\n", 1, true},
      {{"extract", "image.bin", "lockeddir"}, "kuv_web: lockeddir: permission denied\n", 1, true},
      {{"diff", "image.bin", "locked.bin"}, "kuv_web: locked.bin: permission denied\n", 2, true},
      {{"explain", "lockeddir"}, "kuv_web: lockeddir: permission denied\n", 1, true},
      {{"fit", "lockeddir", "dest"}, "kuv_web fit: lockeddir: permission denied\n", 2, true},
      {{"fit", "site", "dest", "--report", "locked.bin"},
       "kuv_web fit: locked.bin: permission denied\n",
       2,
       true},
      {{"serve", "locked.bin", "--port", "0"}, "kuv_web: locked.bin: permission denied\n", 1, true},
      {{"serve", "image.bin", "--port", "0", "--fill", "lockeddir"},
       "--fill: lockeddir: permission denied" + help,
       2,
       true},
  };
  support::run_options as_runner;
  std::string no_denied_cases;  // why the cases of permissions are skipped, if they are
#ifdef _WIN32
  no_denied_cases = "Windows here takes no POSIX permissions";
#else
  // Root reads everything: those cases run as a user whom permissions stop.
  no_denied_cases = support::why_no_unprivileged_run();
  // Only root needs to switch to another user. Anyone else is already stopped by the modes cleared
  // below.
  as_runner.unprivileged = geteuid() == 0;
  support::give_to_runner(dir.root);
  // The modes are cleared last, once the whole tree has been written and handed over. Mode 0
  // denies even the owner of a file, so it makes no difference that the folder was given to the
  // runner.
  chmod((dir / "locked.bin").c_str(), 0);
  chmod((dir / "lockeddir").c_str(), 0);
#endif
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& a : c.args)
      label += a + " ";
    SCOPED_TRACE(label);
    // A skipped case is printed with its reason, so that a run without these cases can be told
    // from one where they passed.
    if (c.denied && !no_denied_cases.empty()) {
      std::printf("skipped \"%s\": %s\n", label.c_str(), no_denied_cases.c_str());
      continue;
    }
    // Only the cases of permissions run as the other user; the rest run with the default options,
    // as whoever runs the tests.
    const support::run_result r =
        support::run_kuv_web(c.args, dir.root, c.denied ? as_runner : support::run_options{});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, c.errors);
  }
  // No failed command may leave its target behind. Fit with an unusable --report is the telling
  // case: its source is fine, so the report path has to be refused before dest is created.
  EXPECT_FALSE(support::fs::exists(dir / "x"));
  EXPECT_FALSE(support::fs::exists(dir / "dest"));
}

// diff compares by stored name: order and offsets do not count, names, types, regions and
// contents do.
TEST(Companion, DiffComparesImagesByStoredName) {
  const model::record page = {0, "/index.html", 0, 0, 2, 9, 1, "<p/*<%x%>*/p>"};
  // The length is passed because the contents hold a zero byte, at which a plain literal would end
  // after four bytes instead of seven.
  const model::record png = {0, "/img/a.png", 0, 0, 0, 0, 5, std::string("\x89PNG\0\1\2", 7)};
  const model::record css = {0, "/b.css", 0, 0, 0, 0, 2, "b{}"};
  // Takes the record by value, so each case changes a copy and page, png and css stay as they are
  // for the next one.
  const auto with = [](model::record r, const std::string& data, unsigned type) {
    r.data = data;
    r.type = type;
    return r;
  };
  model::record no_region = page;
  // Address and length both zero stand for no region, which diff reports as "none".
  no_region.dyn_addr = no_region.dyn_length = 0;
  bytes_t damaged = model::build({page, png, css});
  // Flipping one bit is certain to change the byte. The fourth byte from the end lies inside the
  // stored checksum: in the bare trailer of eight bytes it is index 4, between the marks at either
  // end.
  damaged[damaged.size() - 4] ^= 1;  // the checksum no longer matches
  // The first image holds page, png and css each time; only the second varies. Output is compared
  // whole, so each difference must give exactly the lines shown. A name stored twice is told by
  // its counts alone, with no word on type or contents. The empty image shows that lines are
  // sorted by name, since the records were built in another order.
  struct {
    const char* label;
    bytes_t second;
    int exit_code;
    std::string output;
  } cases[] = {
      {"same files in another order", model::build({css, page, png}), 0,
       "3 files, the same in both\n"},
      {"a file only in the first", model::build({page, png}), 1, "/b.css: only in a.bin\n"},
      {"a file only in the second",
       model::build({page, png, css, {0, "/new.js", 0, 0, 0, 0, 3, "x"}}), 1,
       "/new.js: only in b.bin\n"},
      {"a name stored twice in the second", model::build({page, png, css, with(css, "x", 3)}), 1,
       "/b.css: stored 1 times in a.bin, 2 in b.bin\n"},
      {"contents of one length", model::build({page, png, with(css, "b{ ", 2)}), 1,
       "/b.css: content differs (3 bytes in each)\n"},
      {"contents of two lengths", model::build({page, png, with(css, "b{;}", 2)}), 1,
       "/b.css: content differs (3 bytes in a.bin, 4 bytes in b.bin)\n"},
      {"type", model::build({page, png, with(css, "b{}", 3)}), 1,
       "/b.css: type differs (2 in a.bin, 3 in b.bin)\n"},
      {"region", model::build({no_region, png, css}), 1,
       "/index.html: region differs (9 bytes at 2 in a.bin, none in b.bin)\n"},
      {"names shown escaped",
       model::build({page, png, css, {0, "/\x1b[2J.css", 0, 0, 0, 0, 2, "x"}}), 1,
       "/\\x1b[2J.css: only in b.bin\n"},
      {"an empty image", model::build({}), 1,
       "/b.css: only in a.bin\n/img/a.png: only in a.bin\n/index.html: only in a.bin\n"},
      {"an invalid image", damaged, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    scratch dir;
    write_image(dir, model::build({page, png, css}), "a.bin");
    write_image(dir, c.second, "b.bin");
    const support::run_result r = support::run_kuv_web({"diff", "a.bin", "b.bin"}, dir.root);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.errors;
    EXPECT_EQ(r.output, c.output);
    // Status 2 means that no comparison took place. The message must then blame b.bin, the damaged
    // one, but its exact fault text is left open.
    if (c.exit_code == 2) {
      EXPECT_EQ(r.errors.rfind("kuv_web: b.bin: ", 0), 0u) << r.errors;
    } else {
      EXPECT_EQ(r.errors, "");
    }
  }
  scratch dir;
  // A missing second image must not give 1, which a script would read as "they differ".
  EXPECT_EQ(support::run_kuv_web({"diff", "a.bin"}, dir.root).exit_code, 2);
}

// Whatever the user typed reaches the terminal escaped, in every message that quotes it.
TEST(Companion, NamesOnTheCommandLineReachTheTerminalEscaped) {
  scratch dir;
  write_image(dir, good_image());
  // Holds real control bytes: one sequence that sets a terminal's title and one that clears its
  // screen.
  const std::string hostile = "x\x1b]0;PWNED\x07\x1b[2J.bin";
  // The doubled backslashes are single ones in the string, so this is the readable text \x1b where
  // the name had the escape byte itself.
  const std::string shown = "x\\x1b]0;PWNED\\x07\\x1b[2J.bin";
  // Three paths to an error message are covered: a file that is not found, an unknown subcommand
  // and a surplus argument. For the last, only the escaped name is required, not the wording
  // around it.
  struct {
    std::vector<std::string> args;
    int exit_code;
    std::string errors_has;
  } cases[] = {
      {{"verify", hostile}, 1, "kuv_web: " + shown + ": no such file\n"},
      {{"list", hostile}, 1, "kuv_web: " + shown + ": no such file\n"},
      {{"extract", hostile, "x"}, 1, "kuv_web: " + shown + ": no such file\n"},
      {{"explain", hostile}, 1, "kuv_web: " + shown + ": no such file\n"},
      {{hostile}, 2, "kuv_web: unknown subcommand " + shown + "\n"},
      {{"verify", "image.bin", hostile}, 2, shown},
      {{"explain", "a", hostile}, 2, shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    const support::run_result r = support::run_kuv_web(c.args, dir.root);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.errors.find(c.errors_has), std::string::npos) << r.errors;
    // Newline is the only control character let through, on either stream. Without the cast, bytes
    // from 0x80 up would be negative where char is signed and fail the comparison: 0xC3 would
    // count as -61 instead of 195.
    for (const char ch : r.errors + r.output) {
      EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << r.errors;
    }
  }
}

// Each subcommand's help tells what its exit statuses mean there, and names what each argument
// and option takes.
TEST(Companion, EachSubcommandsHelpIsItsOwn) {
  scratch dir;
  // The phrases are searched for literally, so each must stand in the help unbroken, with no line
  // wrap inside it.
  struct {
    const char* subcommand;
    std::vector<std::string> has;  // found in the help, each
  } cases[] = {
      {"verify",
       {"IMAGE REQUIRED",
        "Exit status: 0 the image is whole and holds files, 1 it is damaged, "
        "holds no files or cannot be read, 2 usage error."}},
      {"list", {"IMAGE REQUIRED", "1 it is damaged, holds no files or cannot be read"}},
      {"extract",
       {"IMAGE REQUIRED", "DIR REQUIRED", "0 every file written, 1 the image is invalid"}},
      {"diff",
       {"A IMAGE REQUIRED", "B IMAGE REQUIRED",
        "Exit status: 0 both hold the same files, 1 they differ, 2 either is not a valid image"}},
      {"explain", {"DATA DIR=data", "0 nothing is left out, 1 a file is left out"}},
      {"serve",
       {"--port PORT=8080", "--bind ADDRESS=127.0.0.1", "--data DIR", "--fill DIR",
        "0 stopped by Ctrl-C, 1 the image could not be served"}},
      {"device",
       {"IMAGE REQUIRED", "--port PORT=8080", "--bind ADDRESS=127.0.0.1",
        "2 an address QEMU cannot forward from"}},
      {"fit",
       {"SRC DIR REQUIRED", "DEST DIR REQUIRED", "--report FILE", "--inline-limit N=8192",
        "2 SRC is no folder, DEST is not empty or lies inside SRC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subcommand);
    const support::run_result r = support::run_kuv_web({c.subcommand, "--help"}, dir.root);
    EXPECT_EQ(r.exit_code, 0);
    for (const std::string& has : c.has)
      EXPECT_NE(r.output.find(has), std::string::npos) << has << " in\n" << r.output;
    // Placeholders that name only a kind of value, or a status text shared by all, must not
    // remain. The leading space ties a match to the start of a word, so capitals inside a longer
    // word do not count.
    for (const char* generic : {" TEXT", " UINT", " INT", ":ADDRESS", "0 ok, 1 the check"})
      EXPECT_EQ(r.output.find(generic), std::string::npos) << generic << " in\n" << r.output;
  }
}

// A mistyped subcommand is answered with the one it was most likely meant to be; a word near
// none gets no guess.
TEST(Companion, AMistypedSubcommandGetsTheNearestOne) {
  scratch dir;
  // Each word that gets a guess is one slip away from it: a letter missing ("verfy"), changed
  // ("devise") or of the wrong case ("Verify"), or two neighbours swapped ("fti"). "ls" lacks two
  // letters of "list" and gets none. A null second value means that no guess is expected.
  const std::pair<const char*, const char*> cases[] = {
      {"verfy", "verify"},     {"Verify", "verify"},   {"lst", "list"},   {"xtract", "extract"},
      {"dif", "diff"},         {"explian", "explain"}, {"srve", "serve"}, {"devise", "device"},
      {"fti", "fit"},          {"bogus", nullptr},     {"ls", nullptr},   {"x", nullptr},
      {"verify-all", nullptr},
  };
  for (const auto& [typed, meant] : cases) {
    SCOPED_TRACE(typed);
    // The folder holds no image.bin, yet the only complaint expected is about the subcommand, so
    // that has to be settled before any file is looked for.
    const support::run_result r = support::run_kuv_web({typed, "image.bin"}, dir.root);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, "");
    // The null test has to come first, because adding a null pointer to a std::string is
    // undefined. Without a guess the message runs straight on to the newline.
    const std::string guess =
        meant == nullptr ? std::string() : std::string("; did you mean ") + meant + "?";
    EXPECT_EQ(r.errors, std::string("kuv_web: unknown subcommand ") + typed + guess +
                            "\nRun with --help for more information.\n");
  }
}

TEST(Companion, Usage) {
  scratch dir;
  write_image(dir, good_image());
  // An empty text to look for matches anything, so "" leaves that stream unchecked here. For
  // failing cases, standard output is still checked at the end of the loop. The version case fixes
  // only the leading "1.", so later minor versions pass.
  struct {
    std::vector<std::string> args;
    int exit_code;
    std::string output_has;  // found in standard output
    std::string errors_has;  // found in standard error
  } cases[] = {
      {{}, 2, "", "A subcommand is required"},
      {{"--help"}, 0, "Usage: kuv_web [OPTIONS] SUBCOMMAND", ""},
      {{"--version"}, 0, "kuv_web 1.", ""},
      {{"verify", "--help"}, 0, "Usage: kuv_web verify [OPTIONS] IMAGE", ""},
      {{"extract", "--help"}, 0, "Usage: kuv_web extract [OPTIONS] IMAGE DIR", ""},
      {{"explain", "--help"}, 0, "Usage: kuv_web explain [OPTIONS] [DATA]", ""},
      {{"verify"}, 2, "", "IMAGE is required"},
      {{"extract", "image.bin"}, 2, "", "DIR is required"},
      {{"verify", "image.bin", "--bogus"}, 2, "", "--bogus"},
      {{"--bogus"}, 2, "", "Run with --help"},
      {{"verify", "image.bin", "other.bin"}, 2, "", "other.bin"},
      {{"explain", "a", "b"}, 2, "", "b"},
  };
  for (const auto& c : cases) {
    // Joining in a loop also copes with the first case, which has no arguments and gives an empty
    // label.
    std::string label;
    for (const std::string& a : c.args)
      label += a + " ";
    SCOPED_TRACE(label);
    const support::run_result r = support::run_kuv_web(c.args, dir.root);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.output.find(c.output_has), std::string::npos) << r.output;
    EXPECT_NE(r.errors.find(c.errors_has), std::string::npos) << r.errors;
    if (c.exit_code != 0) {
      EXPECT_EQ(r.output, "") << "a usage error prints no result";
    }
  }
}

}  // namespace
