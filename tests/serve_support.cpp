// Helpers for the tests of serve: a site packed by the builder, and serve started on it.
#include "serve_support.h"

#include <fstream>
#include <sstream>

namespace serve_support {

namespace fs = support::fs;

bool pack(const fs::path& dir) {
  return support::run_tool(dir).exit_code == 0;
}

bool pack_example(const support::scratch& dir) {
  fs::copy(to_path(support::host_path(KUV_WEB_SOURCE_DIR)) / "example/data", dir / "data",
           fs::copy_options::recursive);
  fs::create_directory(dir / "out");
  return pack(dir.root);
}

bool start_companion(server& s, const fs::path& dir, const std::string& subcommand,
                     const std::vector<std::string>& args, double seconds,
                     const std::vector<std::string>& env) {
  support::run_options options;
  options.env = env;
  options.args = {subcommand};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.merge_stderr = true;
  s.process = std::make_unique<support::background>(support::host_path(KUV_WEB_COMPANION_PATH), dir,
                                                    options);
  // The start line is the one that begins with "serving " (the device's own lines, passed on
  // before it, may hold those words too).
  for (std::size_t from = 0;;) {
    const int at = s.process->wait_for_line("serving ", seconds, from);
    if (at < 0) return false;
    const std::string line = s.process->lines()[static_cast<std::size_t>(at)];
    from = static_cast<std::size_t>(at) + 1;
    if (line.rfind("serving ", 0) != 0) continue;
    const std::string scheme = " at http://";
    const std::size_t start = line.rfind(scheme);
    const std::size_t colon = line.rfind(':');
    if (start == std::string::npos || colon < start || line.back() != '/') return false;
    s.url = line.substr(start + 4);
    s.host = line.substr(start + scheme.size(), colon - start - scheme.size());
    s.port = std::stoi(line.substr(colon + 1));
    return true;
  }
}

bool start_serve(server& s, const fs::path& dir, const std::vector<std::string>& args) {
  // Wine takes its time to start a program.
  return start_companion(s, dir, "serve", args, 60);
}

namespace {

// A size the system tells of the server's memory in /proc/PID/status ("VmRSS:"), in bytes.
long long status_bytes(const server& s, const std::string& field) {
#if defined(_WIN32) || defined(KUV_WEB_TOOL_EMULATOR) || defined(__SANITIZE_ADDRESS__)
  (void)s;
  (void)field;
  return -1;
#else
  std::ifstream status("/proc/" + std::to_string(s.process->pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, field.size(), field) != 0) continue;
    std::istringstream fields(line.substr(field.size()));
    long long kib = -1;
    fields >> kib;
    return kib < 0 ? -1 : kib * 1024;
  }
  return -1;
#endif
}

}  // namespace

long long resident_bytes(const server& s) {
  return status_bytes(s, "VmRSS:");
}

long long peak_resident_bytes(const server& s) {
  return status_bytes(s, "VmHWM:");
}

}  // namespace serve_support
