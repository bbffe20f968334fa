// Platform layer for POSIX systems, the server's: SO_REUSEADDR, SIGINT and SIGTERM, the soft
// limit of open files raised to the hard one, and sendfile where the system has it.
#include "server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <csignal>
#ifdef __linux__
#include <sys/sendfile.h>
#endif
#include <cerrno>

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

std::int64_t send_file_part(std::intptr_t socket, std::intptr_t file, std::uint64_t offset,
                            std::size_t n, bool* unsupported) {
  *unsupported = false;
#ifdef __linux__
  for (;;) {
    auto at = static_cast<off_t>(offset);
    const ssize_t sent = ::sendfile(static_cast<int>(socket), static_cast<int>(file), &at, n);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    *unsupported = errno == EINVAL || errno == ENOSYS;
    return -1;
  }
#else
  (void)socket;
  (void)file;
  (void)offset;
  (void)n;
  *unsupported = true;
  return -1;
#endif
}
