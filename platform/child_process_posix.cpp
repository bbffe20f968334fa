// Platform layer for POSIX systems, child processes: fork and exec with one output pipe, the stop
// signals through a pipe of their own (a handler may only write), and on Linux the child ended
// by the kernel when its parent dies.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

namespace {

// One list for the three loops that install, restore and, in the child, reset the handlers, so a
// signal added here is covered by all of them.
constexpr std::array<int, 3> STOP_SIGNALS = {SIGINT, SIGTERM, SIGHUP};
// The write end is all a signal handler touches.
int signal_pipe[2] = {-1, -1};

// The write may change errno while interrupted code is about to read it, hence the save and
// restore.
void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  // Full means a stop is already waiting to be told.
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

// The pipe is made on the first call and kept, so later children reuse it. Both ends are
// non-blocking: the handler can't hang on a full pipe, and next_child_event can drain until
// nothing is left.
bool catch_stop_signals() {
  if (signal_pipe[0] < 0) {
    if (::pipe(signal_pipe) != 0) return false;
    for (const int fd : signal_pipe) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  // No SA_RESTART in the zeroed flags: a caught signal makes a blocking call fail with EINTR,
  // which is why the waits below loop on it.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int s : STOP_SIGNALS)
    ::sigaction(s, &action, nullptr);
  return true;
}

void default_stop_signals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int s : STOP_SIGNALS)
    ::sigaction(s, &action, nullptr);
}

// In the child between fork and exec: async-signal-safe calls only. Reports a failure's errno
// through `report` (closed by exec on success) and ends.
[[noreturn]] void become_child(const char* program, char* const* argv, int output, int report,
                               pid_t parent) {
  ::setpgid(0, 0);
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before that call.
  if (::getppid() != parent) ::_exit(127);
#else
  (void)parent;
#endif
  // exec resets caught signals by itself but leaves ignored ones ignored, so the defaults are set
  // explicitly.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int s : STOP_SIGNALS)
    ::sigaction(s, &action, nullptr);
  ::sigaction(SIGPIPE, &action, nullptr);
  // The signal mask survives exec too; a signal blocked in the parent would stay blocked in the
  // program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null_input = ::open("/dev/null", O_RDONLY);
  if (null_input < 0 || ::dup2(null_input, 0) < 0 || ::dup2(output, 1) < 0 ||
      ::dup2(output, 2) < 0) {
    const int e = errno;
    [[maybe_unused]] const ssize_t n = ::write(report, &e, sizeof e);
    ::_exit(127);
  }
  // Descriptors 1 and 2 now hold the pipe. A leftover third copy would keep it open after the
  // program closed both.
  if (output > 2) ::close(output);
  ::execv(program, argv);
  const int e = errno;
  [[maybe_unused]] const ssize_t n = ::write(report, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

std::string child_processes_missing() {
  return "";
}

// readlink adds no terminator, so the length comes from n. Where the link can't be read the result
// is empty.
std::string executable_path() {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // With PATH "/usr/bin::/bin" and name "sh", /usr/bin/sh and then /bin/sh are tried; the empty
    // entry does not mean the current folder here.
    if (folder.empty()) continue;
    std::string candidate = folder;
    candidate += '/';
    candidate += name;
    struct stat st {};
    // Folders carry execute permission as well, so access alone would accept one.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

std::string start_child(child_process& child, const std::string& program,
                        const std::vector<std::string>& args) {
  if (!catch_stop_signals()) return std::strerror(errno);
  int output[2];
  int report[2];
  if (::pipe(output) != 0) return std::strerror(errno);
  if (::pipe(report) != 0) {
    const int e = errno;
    ::close(output[0]);
    ::close(output[1]);
    return std::strerror(e);
  }
  // output[1] is left out: if it already were descriptor 1 or 2, dup2 onto itself would keep the
  // flag and exec would close the program's output.
  for (const int fd : {output[0], report[0], report[1]})
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Built before the fork because the child may not allocate. argv points into these strings, so
  // words must not change once the pointers are taken.
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) become_child(program.c_str(), argv.data(), output[1], report[1], parent);
  // Kept before the closes below, which may overwrite errno.
  const int fork_errno = errno;
  ::close(output[1]);
  ::close(report[1]);
  if (pid < 0) {
    ::close(output[0]);
    ::close(report[0]);
    return std::strerror(fork_errno);
  }
  // Also here, so that the group exists before any signal is sent to it.
  ::setpgid(pid, pid);
  // Blocks until exec closes the child's write end (0 bytes: started) or a whole errno arrives,
  // such as ENOENT for a missing program. It relies on the parent's own write end being closed
  // above.
  int child_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  child.pid = pid;
  child.output = output[0];
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    // Reaps the failed child, closes its output and gives the stop signals their default action
    // back.
    wait_child(child);
    return std::strerror(child_errno);
  }
  return "";
}

// Lines already held are handed out before anything is polled. If "ab\r\ncd" is read and the
// output then ends, successive calls give "ab", "cd" and output_ended.
child_event next_child_event(child_process& child, std::string* line) {
  for (;;) {
    const std::size_t end = child.pending.find('\n');
    if (end != std::string::npos) {
      *line = child.pending.substr(0, end);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      child.pending.erase(0, end + 1);
      return child_event::line;
    }
    if (child.output < 0) return child_event::output_ended;
    std::array<pollfd, 2> watched = {pollfd{signal_pipe[0], POLLIN, 0},
                                     pollfd{static_cast<int>(child.output), POLLIN, 0}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return child_event::output_ended;
    }
    // Looked at before the output, so a child that keeps printing can't hide a stop. Draining the
    // pipe turns several signals into one stop_asked.
    if ((watched[0].revents & POLLIN) != 0) {
      char byte = 0;
      while (::read(signal_pipe[0], &byte, 1) > 0) {
      }
      return child_event::stop_asked;
    }
    // A hangup without data also goes on to the read, whose 0 marks the end.
    if (watched[1].revents == 0) continue;
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(static_cast<int>(child.output), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      child.pending.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    ::close(static_cast<int>(child.output));
    child.output = -1;
    // A last line without its line end is still a line.
    if (!child.pending.empty()) child.pending += '\n';
  }
}

// Safe to repeat: with pid already -1 nothing is waited for, and the result has exited false and
// signal 0.
child_exit wait_child(child_process& child) {
  child_exit e;
  if (child.pid > 0) {
    int status = 0;
    pid_t r = 0;
    do {
      r = ::waitpid(static_cast<pid_t>(child.pid), &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && WIFEXITED(status)) {
      e.exited = true;
      e.code = WEXITSTATUS(status);
    } else if (r > 0 && WIFSIGNALED(status)) {
      e.signal = WTERMSIG(status);
    }
    // Once reaped, the number may be given to another process, so stop_child must no longer signal
    // it.
    child.pid = -1;
  }
  if (child.output >= 0) ::close(static_cast<int>(child.output));
  child.output = -1;
  default_stop_signals();
  return e;
}

child_exit stop_child(child_process& child) {
  // A negative pid addresses the whole group: 1234 becomes -1234. Without this check the unset -1
  // would become 1, another process altogether.
  if (child.pid > 0) {
    ::kill(-static_cast<pid_t>(child.pid), SIGTERM);
    // A stopped group would never see the SIGTERM.
    ::kill(-static_cast<pid_t>(child.pid), SIGCONT);
  }
  return wait_child(child);
}
