// Helpers for the tests: scratch folders, files, and running the built tool.
#include "test_support.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#endif

namespace support {

const char* const FINISHED =
    "\n\nFinished! Find the generated .bin in ./out folder.\nPress any key to exit.\n";

// On Windows a path with a leading slash is moved to drive Z:, so "/a/b" becomes "Z:\a\b". Empty
// paths, and paths without that slash, come back unchanged, as does every path on other systems.
std::string host_path(const std::string& build_path) {
#ifdef _WIN32
  if (!build_path.empty() && build_path[0] == '/') {
    std::string p = "Z:" + build_path;
    for (char& c : p) {
      if (c == '/') c = '\\';
    }
    return p;
  }
#endif
  return build_path;
}

// Goes the other way from host_path: makes the path absolute, then gives it with forward slashes
// and no drive. Wine's own translation is tried first; without it "C:\a\b" becomes "/a/b".
std::string slash_path(const fs::path& p) {
  const fs::path whole = fs::absolute(p);
#ifdef _WIN32
  using unix_name_of = char*(__cdecl*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<unix_name_of>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  // Null on real Windows, whose kernel32 does not export this function; the plain text conversion
  // below then does the work.
  if (unix_name != nullptr) {
    char* name = unix_name(whole.c_str());
    if (name != nullptr) {
      std::string s = name;
      // Wine allocates the name on the process heap, so it is copied first and then given back
      // with HeapFree, not free or delete.
      HeapFree(GetProcessHeap(), 0, name);
      return s;
    }
  }
  std::string s = name_bytes(whole);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s.size() > 1 && s[1] == ':' ? s.substr(2) : s;
#else
  return whole.string();
#endif
}

scratch::scratch() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = fs::temp_directory_path() / ("kuv_web_test_" + std::to_string(rd()));
    // create_directory returns false when the folder already exists, so a name clash leads to
    // another random number; other errors throw.
    if (fs::create_directory(p)) {
      root = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

scratch::~scratch() {
  // The error_code overload reports failure without throwing, which matters in a destructor: an
  // exception leaving it would end the test program.
  std::error_code ec;
  fs::remove_all(root, ec);
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failed open and a failed write both leave the stream in a failed state, so one check covers
  // the two.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string, not an exception, so callers cannot tell it
// from an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<unsigned char> read_bytes(const fs::path& path) {
  const std::string s = read_file(path);
  return std::vector<unsigned char>(s.begin(), s.end());
}

// The same n and seed give the same bytes on each run. An xorshift state yields eight bytes,
// lowest first: n = 10 takes two steps and uses two bytes of the second.
std::string pseudo_random(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  // The + 1 makes seed 0 start from 1; an xorshift state of zero would stay zero and fill the
  // string with null bytes.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t k = 0; k < 8 && i + k < n; ++k)
      s[i + k] = static_cast<char>(x >> (8 * k));
  }
  return s;
}

void make_site(const scratch& dir) {
  fs::create_directory(dir / "data");
  fs::create_directory(dir / "out");
}

// Drops each '\r', wherever it stands. Empty lines are kept, but a final newline starts no extra
// line: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

#ifndef _WIN32
// Returns the child's pid, which the caller must reap, or -1. With output_fd the caller also owns
// the pipe's reading end; without it the output goes to /dev/null. Set-up failures in the child
// show up only as its exit status: 125 for the user switch, 126 for other steps, 127 for exec.
int spawn_program(const std::string& program, const fs::path& dir, const run_options& options,
                  int* output_fd, const std::string& error_file) {
  // The output comes through a pipe: a file would fall under the tool's file size limit.
  int out[2] = {-1, -1};
  if (output_fd != nullptr && pipe(out) != 0) return -1;
  // Tools started at once from several threads must not hold each other's pipes open.
  if (output_fd != nullptr) {
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    fcntl(out[1], F_SETFD, FD_CLOEXEC);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (output_fd != nullptr) close(out[0]);
    if (options.unprivileged) {
      // The user id must go last: once it is dropped, the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(125);
    }
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    for (const std::string& e : options.env)
      putenv(const_cast<char*>(e.c_str()));
    // Done after the user switch, so `dir` must be reachable for NOBODY too. A relative program
    // path is resolved from here.
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int sink = output_fd != nullptr ? out[1] : open("/dev/null", O_WRONLY);
    // The copies made by dup2 do not inherit close-on-exec, so descriptors 0 and 1 survive execv
    // while the pipe's originals close.
    if (in < 0 || sink < 0 || dup2(in, 0) < 0 || dup2(sink, 1) < 0) _exit(126);
    if (options.close_stdin) close(0);
    if (options.merge_stderr && dup2(sink, 2) < 0) _exit(126);
    if (!error_file.empty()) {
      // Comes after the merge, so an error file wins over merge_stderr when both are set. It is
      // created under the switched user.
      const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || dup2(err, 2) < 0) _exit(126);
    }
    if (options.file_size_limit != 0) {
      // An ignored signal stays ignored across execv, so a write past the limit fails with EFBIG
      // in the tool and does not kill it.
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    // Set after the descriptors above are open, so a low limit does not stop this set-up from
    // opening them.
    if (options.open_files_limit != 0) {
      rlimit lim{options.open_files_limit, options.open_files_limit};
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
    }
    std::vector<char*> argv;
    std::string tool = program;
#ifdef KUV_WEB_TOOL_EMULATOR
    std::string emulator = KUV_WEB_TOOL_EMULATOR;
    // With an emulator, that is the program executed, and the tool's path becomes its first
    // argument.
    argv.push_back(emulator.data());
#endif
    argv.push_back(tool.data());
    // execv wants writable char pointers, so the arguments are copied; the copy is complete before
    // pointers into it are taken.
    std::vector<std::string> args = options.args;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and the stdio buffers inherited from the test process, which
    // would otherwise run or be flushed twice.
    _exit(127);
  }
  if (output_fd != nullptr) {
    // While the parent held the writing end, its reads would never see the end of the output.
    close(out[1]);
    *output_fd = out[0];
  }
  return pid;
}

// A tool ended by a signal gives 128 plus its number, as shells do: SIGINT (2) gives 130. A failed
// start or wait gives -1.
int wait_tool(int pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls every 10 ms, as waitpid has no timeout. Past the deadline the tool is killed and still
// reaped, so no zombie stays, and -2 sets this case apart from a failed wait.
int wait_tool_for(int pid, int seconds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// An empty answer means such a run is possible. The switch is tried in a forked child, since the
// test process could not take it back; exit status 1 or 2 tells which step failed.
std::string why_no_unprivileged_run() {
  if (geteuid() != 0) return std::string();
  // Root may switch to "nobody"; the tool must then still be reachable and runnable.
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(1);
    _exit(access(KUV_WEB_BUILDER_PATH, X_OK) == 0 ? 0 : 2);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return "cannot start a process to switch users";
  }
  if (WEXITSTATUS(status) == 1) return "the tests run as root and cannot switch to nobody";
  if (WEXITSTATUS(status) == 2) return "the user nobody cannot run the built tool";
  return std::string();
}

// Does nothing unless the tests run as root. lchown changes a symbolic link itself, not its
// target, which may lie outside the folder.
void give_to_runner(const fs::path& dir) {
  if (geteuid() != 0) return;
  if (lchown(dir.c_str(), NOBODY, NOBODY) != 0) throw std::runtime_error("cannot chown");
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (lchown(e.path().c_str(), NOBODY, NOBODY) != 0) throw std::runtime_error("cannot chown");
  }
}

// The caller must reap the pid, with wait_tool or wait_tool_for. capture_stderr has no effect
// here; run_program is what acts on it.
int spawn_tool(const fs::path& dir, const run_options& options, int* output_fd) {
  return spawn_program(KUV_WEB_BUILDER_PATH, dir, options, output_fd);
}

#endif

run_result run_tool(const fs::path& dir, const run_options& options) {
  return run_program(host_path(KUV_WEB_BUILDER_PATH), dir, options);
}

// `options` is a copy, so its args and capture_stderr are overwritten without touching the
// caller's.
run_result run_kuv_web(const std::vector<std::string>& args, const fs::path& dir,
                       run_options options) {
  options.args = args;
  options.capture_stderr = true;
  return run_program(host_path(KUV_WEB_COMPANION_PATH), dir, options);
}

namespace {

// Removes '\r' only right before '\n'; a lone one stays, so "a\r\nb\rc" becomes "a\nb\rc".
std::string without_cr(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

// A fresh file in the temporary folder for a run's standard error, outside the run's folder.
std::string error_file_name() {
  static std::random_device rd;
  return name_bytes(fs::temp_directory_path() / ("kuv_web_stderr_" + std::to_string(rd())));
}

#ifdef _WIN32
// Quotes one argument so that the usual Windows command line parsing gives it back unchanged.
// Backslashes are special only before a quote, so they are counted until the next character
// decides.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash and a quote become three backslashes and a quote; before other characters the
    // count stays as it was.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}
#endif

}  // namespace

#ifdef _WIN32
namespace {

// Starts `program` in `dir` with standard input from NUL and standard output into a new pipe,
// whose reading end lands in *read_end; standard error goes into the same pipe when merged, or
// to `err` when that is open.
bool start_process(const std::string& program, const fs::path& dir, const run_options& options,
                   HANDLE err, HANDLE* read_end, PROCESS_INFORMATION* pi) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE write_end = nullptr;
  if (!CreatePipe(read_end, &write_end, &sa, 0)) return false;
  // Only the writing end should reach the child, so the reading end is made non-inheritable.
  SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = write_end;
  si.hStdError = options.merge_stderr          ? write_end
                 : err != INVALID_HANDLE_VALUE ? err
                                               : GetStdHandle(STD_ERROR_HANDLE);
  std::wstring cmd = quoted(to_path(program).wstring());
  for (const std::string& a : options.args)
    cmd += L" " + quoted(to_path(a).wstring());
  *pi = {};
  const std::wstring cwd = dir.wstring();
  const BOOL started =
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &si, pi);
  // The child has its own copy; keeping this one open would leave ReadFile waiting after the child
  // is gone.
  CloseHandle(write_end);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    CloseHandle(*read_end);
    *read_end = nullptr;
  }
  return started;
}

}  // namespace

run_result run_program(const std::string& program, const fs::path& dir,
                       const run_options& options) {
  run_result result;
  const std::string error_file = options.capture_stderr ? error_file_name() : std::string();
  HANDLE err = INVALID_HANDLE_VALUE;
  if (!error_file.empty()) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    err = CreateFileW(to_path(error_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                      CREATE_ALWAYS, 0, nullptr);
  }
  HANDLE read_end = nullptr;
  PROCESS_INFORMATION pi;
  const bool started = start_process(program, dir, options, err, &read_end, &pi);
  // The child holds its own handle by now, and this one must be closed for the file to be removed
  // later.
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (started) {
    char buf[4096];
    DWORD n = 0;
    // The pipe is drained before the wait: a child blocked on a full pipe would never exit.
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0)
      result.output.append(buf, n);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exit_code = static_cast<int>(code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(read_end);
  }
  result.output = without_cr(result.output);
  if (!error_file.empty()) {
    result.errors = without_cr(read_file(to_path(error_file)));
    std::error_code ec;
    fs::remove(to_path(error_file), ec);
  }
  return result;
}
#else
run_result run_program(const std::string& program, const fs::path& dir,
                       const run_options& options) {
  run_result result;
  int fd = -1;
  const std::string error_file = options.capture_stderr ? error_file_name() : std::string();
  const int pid = spawn_program(program, dir, options, &fd, error_file);
  if (pid < 0) return result;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  result.exit_code = wait_tool(pid);
  result.output = without_cr(result.output);
  if (!error_file.empty()) {
    // If the child stopped before creating this file, read_file gives an empty string.
    result.errors = without_cr(read_file(error_file));
    std::error_code ec;
    fs::remove(error_file, ec);
  }
  return result;
}
#endif

namespace {

// Splits what came so far into lines; the last, unfinished one stays in `partial`.
void take_lines(background& run, std::string& partial, const char* data, std::size_t n) {
  // Chunks may break anywhere: "ab\ncd" then "e\n" gives "ab" and "cde". The '\r' is looked for
  // only once the newline is found, so a "\r\n" split over two chunks is handled too.
  partial.append(data, n);
  std::size_t start = 0;
  const std::lock_guard<std::mutex> lock(run.mutex);
  for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = partial.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run.collected.push_back(line);
  }
  partial.erase(0, start);
  run.changed.notify_all();
}

// The unfinished last line and `ended` are set under one lock, so a waiter that sees the end also
// sees that line.
void mark_ended(background& run, const std::string& partial) {
  const std::lock_guard<std::mutex> lock(run.mutex);
  if (!partial.empty()) run.collected.push_back(partial);
  run.ended = true;
  run.changed.notify_all();
}

}  // namespace

#ifdef _WIN32
background::background(const std::string& program, const fs::path& dir,
                       const run_options& options) {
  HANDLE read_end = nullptr;
  PROCESS_INFORMATION pi;
  if (!start_process(program, dir, options, INVALID_HANDLE_VALUE, &read_end, &pi)) return;
  // Only the process handle is needed later; it stays open until the destructor.
  CloseHandle(pi.hThread);
  process = pi.hProcess;
  pid = static_cast<int>(pi.dwProcessId);
  reader = std::thread([this, read_end] {
    std::string partial;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0)
      take_lines(*this, partial, buf, n);
    CloseHandle(read_end);
    mark_ended(*this, partial);
  });
}

// Ends the process with code 130, the value wait_tool gives for SIGINT. Later calls return the
// stored status.
int background::interrupt() {
  if (process == nullptr) return -1;
  if (!waited) {
    TerminateProcess(process, 130);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    status = static_cast<int>(code);
    waited = true;
  }
  if (reader.joinable()) reader.join();
  return status;
}

background::~background() {
  interrupt();
  if (process != nullptr) CloseHandle(process);
}
#else
background::background(const std::string& program, const fs::path& dir,
                       const run_options& options) {
  int fd = -1;
  pid = spawn_program(program, dir, options, &fd);
  if (pid < 0) return;
  // The thread uses this object's mutex and lines, so it has to be joined before the object goes
  // away.
  reader = std::thread([this, fd] {
    std::string partial;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        take_lines(*this, partial, buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(fd);
    mark_ended(*this, partial);
  });
}

// Sends SIGINT and waits without a time limit for the tool to finish. `waited` keeps later calls
// from signalling a reaped pid, which the system may have given to another process.
int background::interrupt() {
  if (pid < 0) return -1;
  if (!waited) {
    kill(pid, SIGINT);
    status = wait_tool(pid);
    waited = true;
  }
  if (reader.joinable()) reader.join();
  return status;
}

// Uses SIGKILL, which a tool cannot ignore, so the destructor does not hang on one that disregards
// SIGINT.
background::~background() {
  if (pid >= 0 && !waited) {
    kill(pid, SIGKILL);
    status = wait_tool(pid);
    waited = true;
  }
  if (reader.joinable()) reader.join();
}
#endif

bool background::started() const {
  return pid >= 0;
}

// Returns the index of the first line at or after `from` that contains `text`, or -1 once the time
// is up or the output has ended. Passing the result plus one finds the next match.
int background::wait_for_line(const std::string& text, double seconds, std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    for (std::size_t i = from; i < collected.size(); ++i) {
      if (collected[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    // Lines already searched are skipped next time; a `from` beyond the end is kept, not pulled
    // back.
    from = collected.size() > from ? collected.size() : from;
    // Waiting releases the mutex, which lets the reader thread add lines; a wake-up without a
    // match just goes round again.
    if (ended || changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: the line may have come with the end.
      for (std::size_t i = from; i < collected.size(); ++i) {
        if (collected[i].find(text) != std::string::npos) return static_cast<int>(i);
      }
      return -1;
    }
  }
}

// Hands out a copy made under the lock, since the reader may still be adding lines.
std::vector<std::string> background::lines() {
  const std::lock_guard<std::mutex> lock(mutex);
  return collected;
}

}  // namespace support
