// The tool under hostile conditions: killed at any moment, short of file handles, things planted
// where it builds its image, several runs at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "reference_model.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#endif

namespace {

using support::pseudo_random;
using support::scratch;
using support::write_file;

#ifndef _WIN32

// Size of a file in "out", or -1 while there is none.
long long size_in_out(const scratch& dir, const std::string& name) {
  struct stat st;
  if (stat((dir / ("out/" + name)).c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

#endif

// Each moment is told by the run's progress, what stands in "out", whatever the machine's speed.
TEST(Hostile, KilledAtAnyMomentTheImageIsTheOldOrTheNewOne) {
#ifdef _WIN32
  GTEST_SKIP() << "killing with SIGKILL needs POSIX";
#else
  scratch dir;
  support::make_site(dir);
  write_file(dir / "data/old.html", "the previous build");
  ASSERT_EQ(support::run_tool(dir.root).exit_code, 0);
  const std::vector<unsigned char> old_image = support::read_bytes(dir / "out/kuv_web.bin");

  // About 300 MiB in 1200 files, for a run long enough to be caught in each of its phases.
  support::fs::remove(dir / "data/old.html");
  constexpr std::size_t files = 1200;
  constexpr std::size_t file_size = std::size_t{256} * 1024;
  for (std::size_t i = 0; i < files; ++i) {
    const std::string sub = "/d" + std::to_string(i % 10) + "/";
    write_file(dir / ("data" + sub + "f" + std::to_string(i) + ".jpg"),
               pseudo_random(file_size, i));
  }
  const long long headers = 56LL * files;
  const long long data = static_cast<long long>(files) * static_cast<long long>(file_size);

  // The image this folder gives, from one run left to finish.
  ASSERT_EQ(support::wait_tool(support::spawn_tool(dir.root, {}, nullptr)), 0);
  const std::vector<unsigned char> new_image = support::read_bytes(dir / "out/kuv_web.bin");
  const model::image img = model::parse(new_image);
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), files);

  const std::string temp = "kuv_web.bin.tmp";
  struct moment {
    const char* label;
    std::string file;    // in "out"
    long long at_least;  // the run is killed once `file` has this many bytes
  } moments[] = {
      {"as soon as the temporary image is created", temp, 0},
      {"with the first headers written", temp, 1},
      {"early in the data area", temp, headers + 1},
      {"a quarter into the data area", temp, headers + data / 4},
      {"half way through the data area", temp, headers + data / 2},
      {"three quarters into the data area", temp, headers + data / 4 * 3},
      {"during the checksum", temp, headers + data},
      {"with the new image in place", "kuv_web.bin", static_cast<long long>(new_image.size())},
  };
  for (const moment& m : moments) {
    SCOPED_TRACE(m.label);
    write_file(dir / "out/kuv_web.bin", std::string(old_image.begin(), old_image.end()));
    const int pid = support::spawn_tool(dir.root, {}, nullptr);
    ASSERT_GT(pid, 0);
    // Looked at every millisecond, sleeping in between; a run that ends first is taken as it
    // ended. The time limit only keeps a hung run from holding up the tests.
    bool ended = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && size_in_out(dir, m.file) < m.at_least &&
           std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      ended = waitpid(pid, &status, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      support::wait_tool(pid);
    }
    const std::vector<unsigned char> now = support::read_bytes(dir / "out/kuv_web.bin");
    EXPECT_TRUE(now == old_image || now == new_image)
        << "a torn image of " << now.size() << " bytes";
  }
#endif
}

TEST(Hostile, FewFileHandlesAreEnough) {
#ifdef _WIN32
  GTEST_SKIP() << "an open-file limit needs setrlimit";
#else
  scratch dir;
  support::make_site(dir);
  // Many more files than handles: a handle left open per file runs out.
  constexpr int files = 64;
  for (int i = 0; i < files; ++i) {
    const std::string name =
        (i % 2 ? "/s" + std::to_string(i % 7) : std::string()) + "/f" + std::to_string(i) + ".js";
    write_file(dir / ("data" + name), "var f" + std::to_string(i) + ";");
  }
  support::run_options opts;
  opts.open_files_limit = 24;
  const support::run_result r = support::run_tool(dir.root, opts);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const model::image img = model::parse(support::read_bytes(dir / "out/kuv_web.bin"));
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), static_cast<std::size_t>(files));
  for (const model::record& rec : img.records) {
    const std::size_t f = rec.name.rfind("/f");
    EXPECT_EQ(rec.data, "var " + rec.name.substr(f + 1, rec.name.size() - f - 4) + ";");
  }
#endif
}

TEST(Hostile, NothingPlantedInOutIsWrittenThrough) {
  namespace fs = support::fs;
  struct planted {
    const char* label;
    std::function<void(const scratch&)> plant;
  };
  std::vector<planted> cases = {
      {"hard link to a file outside",
       [](const scratch& d) {
         fs::create_hard_link(d / "outside/victim", d / "out/kuv_web.bin.tmp");
       }},
      {"a file left by a killed run",
       [](const scratch& d) { write_file(d / "out/kuv_web.bin.tmp", "half an image"); }},
  };
#ifndef _WIN32
  // Links and FIFOs the tests can plant on POSIX only.
  cases.push_back({"symbolic link to a file outside", [](const scratch& d) {
                     fs::create_symlink(d / "outside/victim", d / "out/kuv_web.bin.tmp");
                   }});
  cases.push_back({"symbolic link to a name outside that does not exist yet", [](const scratch& d) {
                     fs::create_symlink(d / "outside/new", d / "out/kuv_web.bin.tmp");
                   }});
  cases.push_back({"FIFO", [](const scratch& d) {
                     ASSERT_EQ(mkfifo((d / "out/kuv_web.bin.tmp").c_str(), 0666), 0);
                   }});
  cases.push_back({"symbolic link to a device", [](const scratch& d) {
                     fs::create_symlink("/dev/null", d / "out/kuv_web.bin.tmp");
                   }});
  cases.push_back({"symbolic link at the image's own name", [](const scratch& d) {
                     fs::create_symlink(d / "outside/victim", d / "out/kuv_web.bin");
                   }});
#endif
  for (const planted& c : cases) {
    SCOPED_TRACE(c.label);
    scratch dir;
    support::make_site(dir);
    write_file(dir / "data/index.html", "the page");
    write_file(dir / "outside/victim", "precious");
    c.plant(dir);
#ifdef _WIN32
    EXPECT_EQ(support::run_tool(dir.root).exit_code, 0);
#else
    const int pid = support::spawn_tool(dir.root, {}, nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(support::wait_tool_for(pid, 60), 0) << "-2: it hung";
#endif

    EXPECT_EQ(support::read_file(dir / "outside/victim"), "precious");
    EXPECT_EQ(fs::hard_link_count(dir / "outside/victim"), 1u);
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(dir / "outside"))
      outside.push_back(e.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string>{"victim"});
    // The image is a file of its own, whole, and alone in "out".
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out/kuv_web.bin")));
    EXPECT_EQ(fs::hard_link_count(dir / "out/kuv_web.bin"), 1u);
    const model::image img = model::parse(support::read_bytes(dir / "out/kuv_web.bin"));
    ASSERT_EQ(img.error, "");
    ASSERT_EQ(img.records.size(), 1u);
    EXPECT_EQ(img.records[0].data, "the page");
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "out"))
      out.push_back(e.path().filename().string());
    EXPECT_EQ(out, std::vector<std::string>{"kuv_web.bin"});
  }
}

// Builds started together in one folder: each one's image is whole when it is put in place, so
// whichever comes last, the image verifies and is the one a single run gives. Each run says so.
TEST(Hostile, BuildsStartedTogetherLeaveOneWholeImage) {
  scratch dir;
  support::make_site(dir);
  // Large files, so that the runs overlap in every phase.
  write_file(dir / "data/index.html", "<p>/*<%x%>*/</p>");
  write_file(dir / "data/a.jpg", pseudo_random(6 * 1024 * 1024 + 5, 1));
  write_file(dir / "data/img/b.png", pseudo_random(5 * 1024 * 1024 + 3, 2));
  write_file(dir / "data/img/c.gif", pseudo_random(4 * 1024 * 1024 + 1, 3));
  const support::run_result clean = support::run_tool(dir.root);
  ASSERT_EQ(clean.exit_code, 0);
  const std::vector<unsigned char> want = support::read_bytes(dir / "out/kuv_web.bin");
  const model::image img = model::parse(want);
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), 4u);

  constexpr int rounds = 8;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int runs = 2 + round % 3;
    std::vector<support::run_result> results(static_cast<std::size_t>(runs));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
      threads.emplace_back(
          [&, i] { results[static_cast<std::size_t>(i)] = support::run_tool(dir.root); });
    }
    for (std::thread& t : threads)
      t.join();
    for (const support::run_result& r : results) {
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_EQ(r.output, clean.output);
    }
    EXPECT_TRUE(support::read_bytes(dir / "out/kuv_web.bin") == want);
    EXPECT_FALSE(support::fs::exists(dir / "out/kuv_web.bin.tmp"));
  }
}

// A file replaced right after the scan, before the copy: a fixture preloaded into the tool
// renames the replacement over the page the moment the tool creates its temporary image, so the
// gap is hit every time. The page is never copied from what replaced it, its header keeps the
// scanned file's length and region over zeros, and the run fails as for a vanished file.
TEST(Hostile, AFileReplacedBetweenTheScanAndTheCopyIsNeverPacked) {
#ifndef KUV_WEB_SWAP_FAULT_PATH
  GTEST_SKIP() << "the swap is preloaded into a native Linux build only";
#else
  const std::string page = "<p>/*<%1234%>*/</p>";     // its region: 3, 12
  const std::string other = "<p>SECRET 1234567</p>";  // without markers
  struct {
    const char* label;
    bool link;      // the replacement is a link to outside/secret.html
    bool replaced;  // false: the fixture finds nothing to rename
  } cases[] = {
      {"another file renamed over it", false, true},
      {"a link to a file outside renamed over it", true, true},
      {"nothing renamed", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    scratch dir;
    support::make_site(dir);
    for (int i = 0; i < 50; ++i)
      write_file(dir / ("data/f" + std::to_string(i) + ".css"), "file " + std::to_string(i));
    write_file(dir / "data/target.html", page);
    write_file(dir / "outside/secret.html", other);
    // An extension the scan leaves alone, until it is renamed.
    if (c.link) {
      support::fs::create_symlink(dir / "outside/secret.html", dir / "data/target.new");
    } else if (c.replaced) {
      write_file(dir / "data/target.new", other);
    }
    support::run_options opts;
    opts.env = {std::string("LD_PRELOAD=") + KUV_WEB_SWAP_FAULT_PATH,
                "KUV_WEB_SWAP_FROM=data/target.new", "KUV_WEB_SWAP_TO=data/target.html",
                "ASAN_OPTIONS=verify_asan_link_order=0"};
    const support::run_result r = support::run_tool(dir.root, opts);
    EXPECT_EQ(r.exit_code, c.replaced ? 1 : 0) << r.output;
    EXPECT_EQ(r.output.find("Read file failed\n") != std::string::npos, c.replaced) << r.output;
    EXPECT_EQ(support::fs::exists(dir / "data/target.new"), false);

    const std::vector<unsigned char> bytes = support::read_bytes(dir / "out/kuv_web.bin");
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
    const model::image img = model::parse(bytes);
    ASSERT_EQ(img.records.size(), 51u) << img.error;
    for (const model::record& rec : img.records) {
      const std::string data = text.substr(rec.addr, rec.length);
      if (rec.name == "/target.html") {
        EXPECT_EQ(rec.dyn_addr, 3u);
        EXPECT_EQ(rec.dyn_length, 12u);
        EXPECT_EQ(data, c.replaced ? std::string(page.size(), '\0') : page);
      } else {
        EXPECT_EQ(data, "file " + rec.name.substr(2, rec.name.size() - 6)) << rec.name;
      }
    }
  }
#endif
}

}  // namespace
