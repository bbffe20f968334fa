// Platform layer of serve: telling that the image file was replaced, the listening socket's
// options, and stopping on Ctrl-C.
#ifndef KUV_WEB_SERVE_PLATFORM_H
#define KUV_WEB_SERVE_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>

// What tells one version of a file from the next: which file it is (a rename puts another
// file in place), its length and its last write. Two stamps that differ mean "look again".
struct file_stamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last write, in the system's own ticks
  std::int64_t changed = 0;   // last change of the file or its metadata, where the system tells
  bool operator==(const file_stamp&) const = default;
};

// The stamp of the file a path names now (exists is false when it cannot be looked at).
file_stamp stamp_of_path(const std::string& path);
// The stamp of an open file: of what was really opened, whatever the path names since.
file_stamp stamp_of_file(FILE* fp);

// Options for the listening socket, set before it is bound. A restarted server gets its port
// back at once, but a second server cannot share a port that one already listens on (the
// HTTP library's own choice, SO_REUSEPORT, lets two of them take turns at one port).
void set_listen_options(std::uintptr_t socket);

// Ctrl-C (SIGINT, SIGTERM; on Windows the console's control events) becomes an event that one
// thread waits for instead of ending the process. Call stop_signals_catch before starting any
// thread, so that every thread started after it leaves the signals to the waiting one.
void stop_signals_catch();
// Blocks until a stop signal arrives or stop_signals_wake is called.
void stop_signals_wait();
// Wakes stop_signals_wait from another thread, as a signal would.
void stop_signals_wake();
// Gives the signals back their usual effect.
void stop_signals_release();

#endif
