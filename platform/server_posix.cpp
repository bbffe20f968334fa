// Platform layer for POSIX systems, the server's: SO_REUSEADDR, SIGINT and SIGTERM, and the
// soft limit of open files raised to the hard one.
#include "server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <csignal>

void set_listen_options(std::intptr_t socket) {
  int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::vector<int> stop_signal_numbers() {
  return {SIGINT, SIGTERM};
}

void raise_open_files_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}
