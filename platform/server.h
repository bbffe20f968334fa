// Platform layer, what a server asks of the system: the listening socket's options, the signals
// that stop it and the limit of open files. server_posix.cpp and server_win32.cpp implement it.
#ifndef KUV_WEB_PLATFORM_SERVER_H
#define KUV_WEB_PLATFORM_SERVER_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Options for a listening socket, set before it is bound: a restarted server gets its port back
// at once, but a second server cannot share a port that one already listens on (the HTTP
// library's own choice on POSIX, SO_REUSEPORT, lets two servers take turns at one port).
void set_listen_options(std::intptr_t socket);

// The signals that stop a server as Ctrl-C does: SIGINT and SIGTERM; on Windows the console's
// Ctrl-C and Ctrl-Break, as the C runtime raises them.
std::vector<int> stop_signal_numbers();
// Lets the process hold as many open files and sockets as the system allows it.
void raise_open_files_limit();

// Sends up to n bytes of `file` from `offset` to a connected, non-blocking socket without
// copying them through the process (Linux: sendfile). The bytes the socket took; 0 when it
// takes none now (wait until it is writable); -1 on a failure, with *unsupported set when the
// system cannot send from this file at all, and the caller writes the bytes itself instead.
std::int64_t send_file_part(std::intptr_t socket, std::intptr_t file, std::uint64_t offset,
                            std::size_t n, bool* unsupported);

#endif
