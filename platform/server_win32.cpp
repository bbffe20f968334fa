// Platform layer for Windows, the server's: SO_EXCLUSIVEADDRUSE, the console's Ctrl-C and
// Ctrl-Break, and no limit of open files to raise.
#include "server.h"

// winsock2.h before windows.h, which would bring in the old winsock.h otherwise.
#include <winsock2.h>
// (a block of its own, so that sorting keeps it first)
#include <windows.h>

#include <csignal>

void set_listen_options(std::intptr_t socket) {
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

std::vector<int> stop_signal_numbers() {
  // The C runtime raises these for the console's Ctrl-C and Ctrl-Break.
  return {SIGINT, SIGBREAK};
}

void raise_open_files_limit() {
  // Sockets are not counted against a limit of the C runtime's.
}

// Bodies go out by writes from memory here.
std::int64_t send_file_part(std::intptr_t, std::intptr_t, std::uint64_t, std::size_t,
                            bool* unsupported) {
  *unsupported = true;
  return -1;
}
