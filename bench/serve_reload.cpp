// Measures how soon `kuv_web serve` serves a rebuilt image: the builder is run in a site folder
// with a page that says which round it is, and the time from the builder's exit to the first
// response that carries the new page is taken, round after round.
// Usage: serve_reload BUILDER SITE_DIR HOST PORT ROUNDS
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "http_client.h"

namespace {

using clock_type = std::chrono::steady_clock;

bool write_page(const std::string& site, int round) {
  std::ofstream out(site + "/data/index.html", std::ios::binary | std::ios::trunc);
  out << "<!DOCTYPE html><title>round " << round << "</title><p>round " << round << "</p>\n";
  return static_cast<bool>(out);
}

// A count or a port from the command line; -1 for anything else.
int number(const char* text) {
  int n = -1;
  const char* end = text + std::char_traits<char>::length(text);
  const auto [at, error] = std::from_chars(text, end, n);
  return error == std::errc() && at == end && n >= 0 ? n : -1;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(std::lround(p * static_cast<double>(v.size() - 1)));
  return v[at];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: serve_reload BUILDER SITE_DIR HOST PORT ROUNDS\n");
    return 2;
  }
  const std::string builder = argv[1];
  const std::string site = argv[2];
  const int port = number(argv[4]);
  const int rounds = number(argv[5]);
  if (port < 0 || rounds < 0) {
    std::fprintf(stderr, "serve_reload: PORT and ROUNDS are numbers\n");
    return 2;
  }
  http_client::connection client(argv[3], port);
  const std::string build = "cd '" + site + "' && '" + builder + "' </dev/null >/dev/null";
  std::vector<double> ms;
  int extra_requests = 0;
  for (int round = 1; round <= rounds; ++round) {
    // The builder runs as a user's script runs it, through the shell.
    // NOLINTNEXTLINE(cert-env33-c)
    if (!write_page(site, round) || std::system(build.c_str()) != 0) {
      std::fprintf(stderr, "serve_reload: the build of round %d failed\n", round);
      return 1;
    }
    const auto built = clock_type::now();
    const std::string want = "<p>round " + std::to_string(round) + "</p>";
    // Bounded: a server that never reloads ends the run instead of holding it.
    for (int attempt = 0;; ++attempt) {
      const std::optional<http_client::response> got = http_client::get(client, "/index.html");
      if (got && got->body.find(want) != std::string::npos) break;
      if (attempt == 10000) {
        std::fprintf(stderr, "serve_reload: round %d never served\n", round);
        return 1;
      }
      ++extra_requests;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - built).count());
  }
  std::printf(
      "%d rounds: median %.2f ms, 99th percentile %.2f ms, max %.2f ms; %d requests "
      "still got the old image\n",
      rounds, percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), extra_requests);
  return 0;
}
