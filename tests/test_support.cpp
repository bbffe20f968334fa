// Helpers for the tests: scratch folders, files, and running the built tool.
#include "test_support.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#endif

namespace support {

const char* const FINISHED =
    "\n\nFinished! Find the generated .bin in ./out folder.\nPress any key to exit.\n";

scratch::scratch() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = fs::temp_directory_path() / ("kuv_web_test_" + std::to_string(rd()));
    if (fs::create_directory(p)) {
      root = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

scratch::~scratch() {
  std::error_code ec;
  fs::remove_all(root, ec);
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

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

void make_site(const scratch& dir) {
  fs::create_directory(dir / "data");
  fs::create_directory(dir / "out");
}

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
int spawn_program(const std::string& program, const fs::path& dir, const run_options& options,
                  int* output_fd) {
  // The output comes through a pipe: a file would fall under the tool's file size limit.
  int out[2] = {-1, -1};
  if (output_fd != nullptr && pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (output_fd != nullptr) close(out[0]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int sink = output_fd != nullptr ? out[1] : open("/dev/null", O_WRONLY);
    if (in < 0 || sink < 0 || dup2(in, 0) < 0 || dup2(sink, 1) < 0) _exit(126);
    if (options.merge_stderr && dup2(sink, 2) < 0) _exit(126);
    if (options.file_size_limit != 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    if (options.open_files_limit != 0) {
      rlimit lim{options.open_files_limit, options.open_files_limit};
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
    }
    std::vector<char*> argv;
    std::string tool = program;
    argv.push_back(tool.data());
    std::vector<std::string> args = options.args;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  if (output_fd != nullptr) {
    close(out[1]);
    *output_fd = out[0];
  }
  return pid;
}

int wait_tool(int pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int spawn_tool(const fs::path& dir, const run_options& options, int* output_fd) {
  return spawn_program(KUV_WEB_BUILDER_PATH, dir, options, output_fd);
}

run_result run_tool(const fs::path& dir, const run_options& options) {
  return run_program(KUV_WEB_BUILDER_PATH, dir, options);
}

run_result run_inspect(const std::vector<std::string>& args, const fs::path& dir) {
  run_options options;
  options.args = args;
  options.merge_stderr = true;
  return run_program(KUV_WEB_INSPECT_PATH, dir, options);
}

run_result run_program(const std::string& program, const fs::path& dir,
                       const run_options& options) {
  run_result result;
  int fd = -1;
  const int pid = spawn_program(program, dir, options, &fd);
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
  return result;
}
#endif

}  // namespace support
