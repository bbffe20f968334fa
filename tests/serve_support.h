// Helpers for the tests of serve: a site packed by the builder, and serve started on it.
#ifndef KUV_WEB_TESTS_SERVE_SUPPORT_H
#define KUV_WEB_TESTS_SERVE_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace serve_support {

// Copies the shipped example site into dir/data, makes dir/out and packs it there with the
// builder; false when the builder fails.
bool pack_example(const support::scratch& dir);
// Runs the builder in dir; false when it fails.
bool pack(const support::fs::path& dir);

struct server {
  std::unique_ptr<support::background> process;
  std::string host;
  int port = 0;
  std::string url;  // as the start line names it
};
// Starts `kuv_web SUBCOMMAND ARGS...` in dir, standard error merged, and waits up to `seconds`
// for the start line that names the URL ("serving IMAGE at http://127.0.0.1:8080/"); false when
// it does not come.
// `env` holds NAME=value pairs added to its environment.
bool start_companion(server& s, const support::fs::path& dir, const std::string& subcommand,
                     const std::vector<std::string>& args, double seconds,
                     const std::vector<std::string>& env = {});
// The same for `kuv_web serve ARGS...`.
bool start_serve(server& s, const support::fs::path& dir, const std::vector<std::string>& args);

// The memory a server holds (its resident set, in bytes), or -1 where that cannot be told: on
// Windows, under an emulator (whose own memory would count) or a sanitizer (whose shadow
// memory would).
long long resident_bytes(const server& s);
// The most it has held at any moment since it started, as resident_bytes tells it.
long long peak_resident_bytes(const server& s);

}  // namespace serve_support

#endif
