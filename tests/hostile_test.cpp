// The tool under hostile conditions: killed at any moment, short of file handles, things planted
// where it builds its image, several runs at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image_reader.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <csignal>
#endif

namespace {

using support::pseudo_random;
using support::scratch;
using support::write_file;

#ifndef _WIN32

long long temp_size(const scratch& dir) {
  struct stat st;
  if (stat((dir / "out/kuv_web.bin.tmp").c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

#endif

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
  constexpr std::size_t file_size = 256 * 1024;
  for (std::size_t i = 0; i < files; ++i) {
    const std::string sub = "/d" + std::to_string(i % 10) + "/";
    write_file(dir / ("data" + sub + "f" + std::to_string(i) + ".jpg"),
               pseudo_random(file_size, i));
  }
  const long long headers = 56LL * files;
  const long long before_trailer = headers + static_cast<long long>(files * file_size);

  // The image this folder gives, from one run left to finish.
  ASSERT_EQ(support::wait_tool(support::spawn_tool(dir.root, {}, nullptr)), 0);
  const std::vector<unsigned char> new_image = support::read_bytes(dir / "out/kuv_web.bin");
  const reader::image img = reader::parse(new_image);
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), files);

  struct moment {
    const char* label;
    long long temp_at_least;  // kill once the temporary image has this many bytes, or
    int after_ms;             // this long after the start
  } moments[] = {
      {"as soon as the image is created", 0, 0},
      {"writing the headers", 1, 0},
      {"early in the data area", headers + 1, 0},
      {"half way through the data area", before_trailer / 2, 0},
      {"during the checksum", before_trailer, 0},
      {"after 50 ms", -1, 50},
      {"after 150 ms", -1, 150},
      {"after 300 ms", -1, 300},
      {"after 600 ms", -1, 600},
  };
  for (const moment& m : moments) {
    SCOPED_TRACE(m.label);
    write_file(dir / "out/kuv_web.bin", std::string(old_image.begin(), old_image.end()));
    const int pid = support::spawn_tool(dir.root, {}, nullptr);
    ASSERT_GT(pid, 0);
    if (m.after_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(m.after_ms));
    } else {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (temp_size(dir) < m.temp_at_least && std::chrono::steady_clock::now() < give_up) {
      }
    }
    kill(pid, SIGKILL);
    support::wait_tool(pid);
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
  constexpr int files = 300;
  for (int i = 0; i < files; ++i) {
    const std::string name =
        (i % 2 ? "/s" + std::to_string(i % 7) : std::string()) + "/f" + std::to_string(i) + ".js";
    write_file(dir / ("data" + name), "var f" + std::to_string(i) + ";");
  }
  support::run_options opts;
  opts.open_files_limit = 24;
  const support::run_result r = support::run_tool(dir.root, opts);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const reader::image img = reader::parse(support::read_bytes(dir / "out/kuv_web.bin"));
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), static_cast<std::size_t>(files));
  for (const reader::record& rec : img.records) {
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
    const reader::image img = reader::parse(support::read_bytes(dir / "out/kuv_web.bin"));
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
  const reader::image img = reader::parse(want);
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.records.size(), 4u);

  constexpr int rounds = 8;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int runs = 2 + round % 3;
    std::vector<support::run_result> results(static_cast<std::size_t>(runs));
    std::vector<std::thread> threads;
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

}  // namespace
