// Helpers for the tests: scratch folders, files, and running the built tool.
#ifndef KUV_WEB_TESTS_TEST_SUPPORT_H
#define KUV_WEB_TESTS_TEST_SUPPORT_H

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "text.h"

namespace support {

namespace fs = std::filesystem;

// A path the build system gave, as this platform names it (a Windows build run under wine is
// handed the build machine's paths, which it reaches through drive Z:).
std::string host_path(const std::string& build_path);
// An absolute path to `p` that starts with "/", as a user would type it: the path itself on
// POSIX; on Windows the path from the root of its drive, and under wine, which takes a path
// that starts with "/" for the host's own, the host's path.
std::string slash_path(const fs::path& p);

// The builder's closing lines, as every run prints them after the writer.
extern const char* const FINISHED;

// A fresh folder under the system's temporary folder, removed with everything in it.
struct scratch {
  fs::path root;
  scratch();
  ~scratch();
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  fs::path operator/(const std::string& rel) const { return root / to_path(rel); }
};

void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);
std::vector<unsigned char> read_bytes(const fs::path& path);
// n bytes of any value, the same for the same seed.
std::string pseudo_random(std::size_t n, std::uint64_t seed);
// Makes `dir` the working folder for as long as it lives.
struct in_folder {
  fs::path saved;
  explicit in_folder(const fs::path& dir) : saved(fs::current_path()) { fs::current_path(dir); }
  ~in_folder() { fs::current_path(saved); }
  in_folder(const in_folder&) = delete;
  in_folder& operator=(const in_folder&) = delete;
};

// A run folder with "data" and "out".
void make_site(const scratch& dir);

struct run_options {
  std::uint64_t file_size_limit = 0;   // RLIMIT_FSIZE for the tool, 0 for none
  std::uint64_t open_files_limit = 0;  // RLIMIT_NOFILE for the tool, 0 for none
  std::vector<std::string> args;
  bool merge_stderr = false;     // standard error into the same pipe as standard output
  bool close_stdin = false;      // start with standard input closed instead of the null device
  bool capture_stderr = false;   // standard error into run_result::errors
  int umask = -1;                // the tool's umask, or -1 to keep the tests' own
  bool unprivileged = false;     // run as the user "nobody" (the tests must run as root for it)
  std::vector<std::string> env;  // NAME=value pairs added to the tool's environment
};
struct run_result {
  int exit_code = -1;
  std::string output;  // everything the tool printed on standard output
  std::string errors;  // what it printed on standard error, when captured
};
// Runs the built tool in `dir` with standard input from the null device.
run_result run_tool(const fs::path& dir, const run_options& options = {});

// Runs any program in `dir` the same way.
run_result run_program(const std::string& program, const fs::path& dir, const run_options& options);
// Runs the companion kuv_web in `dir` with these arguments, standard error captured on its own.
run_result run_kuv_web(const std::vector<std::string>& args, const fs::path& dir,
                       run_options options = {});

#ifndef _WIN32
// Standard error goes to `error_file` when one is named.
int spawn_program(const std::string& program, const fs::path& dir, const run_options& options,
                  int* output_fd, const std::string& error_file = std::string());
// Starts the tool in `dir` and returns its process id; its standard output goes to a pipe
// whose reading end lands in *output_fd, or to the null device when output_fd is null.
int spawn_tool(const fs::path& dir, const run_options& options, int* output_fd);
// Waits for a started tool; its exit status, or 128 + the signal that ended it.
int wait_tool(int pid);
// The same, but a tool still running after `seconds` is killed and -2 returned.
int wait_tool_for(int pid, int seconds);

// The user and group "nobody", which run_options::unprivileged runs the tool as.
constexpr unsigned NOBODY = 65534;
// Empty when the tests can run the tool as an unprivileged user whose permissions count (the
// tests run as root and can switch to "nobody", or do not run as root at all); otherwise why
// not. Folders such a run works in must belong to that user: see give_to_runner.
std::string why_no_unprivileged_run();
// Makes everything under `dir` belong to the user an unprivileged run runs as.
void give_to_runner(const fs::path& dir);
#endif

// A program left running while the test talks to it, its standard output (and standard error,
// when merged) collected line by line as it comes.
struct background {
  background(const std::string& program, const fs::path& dir, const run_options& options);
  // Ends the program the hard way if it still runs.
  ~background();
  background(const background&) = delete;
  background& operator=(const background&) = delete;
  bool started() const;
  // Waits up to `seconds` for a line, from line `from` on, that holds `text`: its index, or -1.
  int wait_for_line(const std::string& text, double seconds, std::size_t from = 0);
  // Every line so far.
  std::vector<std::string> lines();
  // Asks the program to stop as Ctrl-C does and waits for it: its exit status. On Windows,
  // where no console signal reaches a child without a console of its own, it is ended instead.
  int interrupt();

  int pid = -1;
  void* process = nullptr;  // the process handle on Windows
  std::thread reader;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> collected;
  bool ended = false;  // the output has been read to its end
  int status = -1;
  bool waited = false;
};

// The lines of a transcript, line ends normalised.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace support

#endif
