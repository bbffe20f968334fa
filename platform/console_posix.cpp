// The key wait on POSIX: one key press read from the terminal without echo, line mode or
// signals, the terminal put back as it was whatever ends the wait; one byte of other input.
#include "console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace {

// The signals that may still end the run during the key wait (Ctrl-C and Ctrl-\ no longer
// send any there, but kill and a hangup do), and what they did before it.
constexpr int KEY_WAIT_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
struct sigaction key_wait_previous[std::size(KEY_WAIT_SIGNALS)];
bool key_wait_caught[std::size(KEY_WAIT_SIGNALS)];
termios key_wait_saved;

// Ends the run as the signal would, with the terminal's settings put back first.
void restore_terminal_and_end(int sig) {
  (void)::tcsetattr(STDIN_FILENO, TCSANOW, &key_wait_saved);
  ::signal(sig, SIG_DFL);
  // Blocked while this handler runs; delivered, and fatal, as soon as it returns.
  ::raise(sig);
}

void catch_key_wait_signals() {
  struct sigaction sa = {};
  sa.sa_handler = restore_terminal_and_end;
  sigemptyset(&sa.sa_mask);
  for (const int sig : KEY_WAIT_SIGNALS)
    sigaddset(&sa.sa_mask, sig);
  for (std::size_t i = 0; i < std::size(KEY_WAIT_SIGNALS); ++i) {
    key_wait_caught[i] = false;
    if (::sigaction(KEY_WAIT_SIGNALS[i], nullptr, &key_wait_previous[i]) != 0) continue;
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (key_wait_previous[i].sa_handler == SIG_IGN) continue;
    key_wait_caught[i] = ::sigaction(KEY_WAIT_SIGNALS[i], &sa, nullptr) == 0;
  }
}

void release_key_wait_signals() {
  for (std::size_t i = 0; i < std::size(KEY_WAIT_SIGNALS); ++i) {
    if (key_wait_caught[i]) (void)::sigaction(KEY_WAIT_SIGNALS[i], &key_wait_previous[i], nullptr);
  }
}

// Drops the rest of the key just read: an arrow or function key sends several bytes, which
// arrive right behind the first one. A few short waits catch a sequence split on a slow link.
void discard_rest_of_key() {
  pollfd in = {STDIN_FILENO, POLLIN, 0};
  char rest[64];
  for (int round = 0; round < 8; ++round) {
    if (::poll(&in, 1, 20) <= 0 || (in.revents & POLLIN) == 0) break;
    if (::read(STDIN_FILENO, rest, sizeof rest) <= 0) break;
  }
  (void)::tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace

void wait_key() {
  std::fflush(stdout);
  char c;
  termios saved;
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    key_wait_saved = saved;
    catch_key_wait_signals();
    // Without ISIG, Ctrl-C and Ctrl-\ are keys like any other, as they are for _getch.
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      ssize_t got = 0;
      while ((got = ::read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR) {
      }
      if (got == 1) discard_rest_of_key();
      (void)::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      release_key_wait_signals();
      return;
    }
    release_key_wait_signals();
  }
  // Not a terminal: one byte or the end of input, whichever comes first.
  while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
}

bool error_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

bool output_is_terminal() {
  return isatty(STDOUT_FILENO) == 1;
}
