// Platform layer of serve: file stamps, socket options, and Ctrl-C turned into an event that
// one thread waits for.
#include "serve_platform.h"

#ifdef _WIN32
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <csignal>
#endif

#include "platform.h"

#ifdef _WIN32

namespace {

// An invalid handle or a failed query gives the default stamp, with exists false. The changed
// field stays 0 here. The handle remains the caller's to close.
file_stamp stamp_of_handle(HANDLE h) {
  file_stamp s;
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return s;
  s.exists = true;
  s.device = info.dwVolumeSerialNumber;
  // Widened before the shift, as a 32-bit value cannot be shifted by 32: high 1 and low 5 give
  // 0x100000005.
  s.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  s.modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  return s;
}

HANDLE stop_event = nullptr;

// Windows calls this on a thread of its own. TRUE keeps the default handler from ending the
// process; FALSE passes other events, such as a closing console, on.
BOOL WINAPI on_console_event(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  SetEvent(stop_event);
  return TRUE;
}

}  // namespace

file_stamp stamp_of_path(const std::string& path) {
  // No access asked for: only the attributes are read, and the file stays free to be replaced.
  HANDLE h = CreateFileW(to_path(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const file_stamp s = stamp_of_handle(h);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return s;
}

file_stamp stamp_of_file(FILE* fp) {
  return stamp_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp))));
}

void set_listen_options(std::uintptr_t socket) {
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

void stop_signals_catch() {
  // Manual reset: once set, the event stays set, so a stop that comes before the wait is not lost.
  // It is created before the handler that sets it is registered.
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void stop_signals_wait() {
  WaitForSingleObject(stop_event, INFINITE);
}

void stop_signals_wake() {
  SetEvent(stop_event);
}

void stop_signals_release() {
  // Unregistered before the event is closed, so that a later Ctrl-C does not start the handler on
  // a closed handle.
  SetConsoleCtrlHandler(on_console_event, FALSE);
  CloseHandle(stop_event);
  stop_event = nullptr;
}

#else

namespace {

file_stamp stamp_of_stat(const struct stat& st) {
  file_stamp s;
  s.exists = true;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.file = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  // Nanoseconds in one number, widened before the multiplication: 2 s and 5 ns give 2000000005.
  s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

sigset_t stop_set;
sigset_t saved_mask;
pthread_t waiter;

}  // namespace

file_stamp stamp_of_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return stamp_of_stat(st);
}

file_stamp stamp_of_file(FILE* fp) {
  struct stat st;
  if (::fstat(::fileno(fp), &st) != 0) return {};
  return stamp_of_stat(st);
}

void set_listen_options(std::uintptr_t socket) {
  int yes = 1;
  // Lets the port be bound while connections of an earlier server still linger in TIME_WAIT.
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void stop_signals_catch() {
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGINT);
  sigaddset(&stop_set, SIGTERM);
  // New threads inherit this mask. A blocked signal stays pending until sigwait takes it, so one
  // that comes before the wait is kept.
  pthread_sigmask(SIG_BLOCK, &stop_set, &saved_mask);
  // stop_signals_wake sends its signal to this thread alone, so the thread that calls catch must
  // also be the one that waits and releases.
  waiter = pthread_self();
}

void stop_signals_wait() {
  int sig = 0;
  while (sigwait(&stop_set, &sig) != 0) {
  }
}

void stop_signals_wake() {
  pthread_kill(waiter, SIGTERM);
}

void stop_signals_release() {
  // A second Ctrl-C, or a wake after the signal, is still pending: take it here, or it would
  // end the process the moment the signals are let through.
  for (;;) {
    sigset_t pending;
    // Reports signals pending for the process and for the calling thread, so the sigwait below
    // returns at once.
    sigpending(&pending);
    if (!sigismember(&pending, SIGINT) && !sigismember(&pending, SIGTERM)) break;
    int sig = 0;
    sigwait(&stop_set, &sig);
  }
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
}

#endif
