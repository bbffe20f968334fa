// The key wait on a real terminal, a pseudo-terminal the tests hold: what ends it, that the
// whole key is consumed, and that the terminal's settings are as they were afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#endif

namespace {

#ifndef _WIN32

struct terminal_run {
  int master = -1;
  int slave = -1;  // held open here too, so the terminal and its settings outlive the tool
  int pid = -1;
  ~terminal_run() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

// Starts the builder in `dir` with a new pseudo-terminal as its controlling terminal and its
// standard input, output and error.
bool start_on_terminal(const support::fs::path& dir, terminal_run& t) {
  t.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) return false;
  const std::string name = ptsname(t.master);
  t.slave = open(name.c_str(), O_RDWR | O_NOCTTY);
  if (t.slave < 0) return false;
  t.pid = fork();
  if (t.pid == 0) {
    setsid();
    const int fd = open(name.c_str(), O_RDWR);
    if (fd < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
#ifdef KUV_WEB_TOOL_EMULATOR
    execl(KUV_WEB_TOOL_EMULATOR, KUV_WEB_TOOL_EMULATOR, KUV_WEB_BUILDER_PATH,
          static_cast<char*>(nullptr));
#else
    execl(KUV_WEB_BUILDER_PATH, KUV_WEB_BUILDER_PATH, static_cast<char*>(nullptr));
#endif
    _exit(127);
  }
  return t.pid > 0;
}

// Whatever the tool printed so far; the terminal must not fill up while it runs.
std::string drain(int master) {
  std::string out;
  char buf[4096];
  pollfd p = {master, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool same_settings(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag) {
    return false;
  }
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return false;
  }
  return true;
}

#endif

TEST(KeyWait, OnATerminalEndsCleanly) {
#ifdef _WIN32
  GTEST_SKIP() << "pseudo-terminals are POSIX; the Windows console is read with _getch";
#else
  struct {
    const char* label;
    std::string typed;  // sent as one burst, as a terminal sends a key
    int signal;         // sent instead, 0 for none
    int exit_code;
  } cases[] = {
      {"a plain key", "q", 0, 0},
      {"Ctrl-C counts as the key", "\x03", 0, 0},
      {"Ctrl-\\ counts as the key", "\x1c", 0, 0},
      {"an arrow key is consumed whole", "\x1b[A", 0, 0},
      {"a function key is consumed whole", "\x1b[15~", 0, 0},
      {"SIGTERM", "", SIGTERM, 128 + SIGTERM},
      {"SIGHUP", "", SIGHUP, 128 + SIGHUP},
      {"SIGQUIT", "", SIGQUIT, 128 + SIGQUIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    support::scratch dir;
    support::make_site(dir);
    support::write_file(dir / "data/a.js", "x");
    terminal_run t;
    ASSERT_TRUE(start_on_terminal(dir.root, t));
    termios before;
    ASSERT_EQ(tcgetattr(t.slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    // The wait has begun once the tool has taken the terminal out of line mode.
    std::string output;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    termios now;
    for (;;) {
      output += drain(t.master);
      ASSERT_EQ(tcgetattr(t.slave, &now), 0);
      if ((now.c_lflag & ICANON) == 0) break;
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the wait never began";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(now.c_lflag & (ECHO | ISIG), 0u);

    if (c.signal != 0) {
      kill(t.pid, c.signal);
    } else {
      ASSERT_EQ(write(t.master, c.typed.data(), c.typed.size()),
                static_cast<ssize_t>(c.typed.size()));
    }
    EXPECT_EQ(support::wait_tool_for(t.pid, 60), c.exit_code);
    output += drain(t.master);
    EXPECT_NE(output.find("Press any key to exit.\r\nCRC:"), std::string::npos) << output;

    termios after;
    ASSERT_EQ(tcgetattr(t.slave, &after), 0);
    EXPECT_TRUE(same_settings(before, after));
    // Nothing of the key is left for the next program on the terminal: a line typed now
    // reads back alone.
    ASSERT_EQ(write(t.master, "z\n", 2), 2);
    char line[64] = {};
    pollfd p = {t.slave, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 10000), 0);
    const ssize_t n = read(t.slave, line, sizeof line - 1);
    EXPECT_EQ(std::string(line, n > 0 ? static_cast<std::size_t>(n) : 0), "z\n");
  }
#endif
}

}  // namespace
