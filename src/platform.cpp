// Platform layer: folder listing, files by UTF-8 name, kernel copy, cache advice, key press.
#include "platform.h"

#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#endif

namespace fs = std::filesystem;

fs::path to_path(const std::string& utf8) {
#ifdef _WIN32
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return fs::path(utf8);
#endif
}

std::string name_bytes(const fs::path& name) {
#ifdef _WIN32
  const std::u8string u8 = name.u8string();
  return std::string(u8.begin(), u8.end());
#else
  return name.native();
#endif
}

bool open_dir(dir_stream& dir, const std::string& path) {
  std::error_code ec;
  dir.failed = false;
  dir.it = fs::directory_iterator(to_path(path), ec);
  return !ec;
}

bool read_dir(dir_stream& dir, dir_entry& entry) {
  for (;;) {
    if (dir.it == fs::directory_iterator()) return false;
    const std::string name = name_bytes(dir.it->path().filename());
    std::error_code ec;
    dir.it.increment(ec);
    if (ec) {
      // The entry in hand was listed; the ones after the error are lost.
      dir.it = fs::directory_iterator();
      dir.failed = true;
    }
    // A name that does not fit the 16-bit length cannot be stored anyway.
    if (name.size() > 0xFFFF) continue;
    entry.d_name = name;
    entry.d_namlen = static_cast<uint16>(name.size());
    return true;
  }
}

void close_dir(dir_stream& dir) {
  dir.it = fs::directory_iterator();
}

FILE* open_file(const std::string& path, const char* mode) {
#ifdef _WIN32
  std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(to_path(path).c_str(), wmode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

path_kind kind_of(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(to_path(path), ec);
  if (ec || !fs::exists(st)) return path_kind::missing;
  if (fs::is_regular_file(st)) return path_kind::regular;
  if (fs::is_directory(st)) return path_kind::folder;
  return path_kind::other;
}

FILE* open_regular_file(const std::string& path, uint64* size, open_status* status) {
  open_status ignored;
  if (status == nullptr) status = &ignored;
  *status = open_status::unreadable;
#ifdef _WIN32
  std::error_code ec;
  const fs::path p = to_path(path);
  if (!fs::is_regular_file(fs::status(p, ec))) {
    *status = open_status::not_regular;
    return nullptr;
  }
  FILE* fp = open_file(path, "rb");
  // Measured by seeking to the end, then handed back at its start like a fresh file.
  if (fp != nullptr && size != nullptr && (!measure_file(fp, size) || !seek_start(fp))) {
    std::fclose(fp);
    return nullptr;
  }
  if (fp != nullptr) *status = open_status::opened;
  return fp;
#else
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; the type is then
  // checked on what was really opened. Reads of a regular file never block, so the flag can
  // stay.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    // Only a regular file that is there and could not be opened is unreadable; a name whose
    // status cannot be read either (a folder without search permission) counts as one too.
    // Nothing there, a link loop, a socket or a device without a driver is no regular file.
    const int open_errno = errno;
    const bool no_file = open_errno == ENOENT || open_errno == ENOTDIR || open_errno == ELOOP ||
                         open_errno == ENXIO || open_errno == ENODEV;
    if (no_file || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
      *status = open_status::not_regular;
    }
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    *status = open_status::not_regular;
    ::close(fd);
    return nullptr;
  }
  FILE* fp = ::fdopen(fd, "rb");
  if (fp == nullptr) {
    ::close(fd);
    return nullptr;
  }
  *status = open_status::opened;
  // Reads go in large blocks straight into the caller's buffer; a stdio buffer would only add
  // a copy and an allocation per file.
  std::setvbuf(fp, nullptr, _IONBF, 0);
  if (size != nullptr) *size = static_cast<uint64>(st.st_size);
  return fp;
#endif
}

copy_result copy_in_kernel(FILE* in, FILE* out, uint64 n, uint64* copied) {
  *copied = 0;
#ifdef __linux__
  if (std::fflush(out) != 0) return copy_failed;
  const int in_fd = ::fileno(in);
  const int out_fd = ::fileno(out);
  while (*copied < n) {
    const uint64 left = n - *copied;
    const std::size_t chunk = left < (1u << 30) ? static_cast<std::size_t>(left) : (1u << 30);
    const ssize_t got = ::copy_file_range(in_fd, nullptr, out_fd, nullptr, chunk, 0);
    if (got > 0) {
      *copied += static_cast<uint64>(got);
    } else if (got == 0) {
      return copy_done;
    } else if (errno != EINTR) {
      const bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                               errno == EOPNOTSUPP || errno == EBADF;
      return unsupported && *copied == 0 ? copy_unsupported : copy_failed;
    }
  }
  return copy_done;
#else
  (void)in;
  (void)out;
  (void)n;
  return copy_unsupported;
#endif
}

namespace {

// Write-behind state, shared with its helper thread: everything below `wanted` may be started.
// `wanted` only grows while the helper runs.
struct write_behind_state {
  std::mutex lock;
  std::condition_variable wake;
  uint64 wanted = 0;
  bool stopping = false;
  uint64 last_sent = 0;  // only the writer's side touches this
  int fd = -1;
  std::thread helper;
  // A run that never stopped its helper must not end in std::terminate.
  ~write_behind_state() { write_behind_stop(); }
};
write_behind_state behind;
// Writing is started in steps this large, so that small files do not cost a system call each.
constexpr uint64 WRITE_BEHIND_STEP = uint64{8} * 1024 * 1024;

#ifdef __linux__
void write_behind_loop() {
  uint64 started = 0;
  for (;;) {
    uint64 upto = 0;
    {
      // Whole pages only: the page still being filled would otherwise be written twice.
      std::unique_lock<std::mutex> hold(behind.lock);
      behind.wake.wait(
          hold, [&] { return behind.stopping || (behind.wanted & ~uint64{4095}) > started; });
      if (behind.stopping) return;  // what is left is written when the file is closed or renamed
      upto = behind.wanted & ~uint64{4095};
    }
    // One step at a time, so that stopping never waits for more than one step to be queued on
    // a slow disk.
    if (upto - started > WRITE_BEHIND_STEP) upto = started + WRITE_BEHIND_STEP;
    // Advice only: if it fails, the kernel writes on its own schedule, and a real write error
    // still reaches the writer.
    (void)::sync_file_range(behind.fd, static_cast<off_t>(started),
                            static_cast<off_t>(upto - started), SYNC_FILE_RANGE_WRITE);
    started = upto;
  }
}
#endif

}  // namespace

void write_behind_start(FILE* out) {
  write_behind_stop();
#ifdef __linux__
  // A descriptor of its own, so the helper may outlive the caller's FILE and never touches a
  // descriptor number that has been reused.
  behind.fd = ::fcntl(::fileno(out), F_DUPFD_CLOEXEC, 0);
  if (behind.fd < 0) return;
  behind.wanted = 0;
  behind.stopping = false;
  behind.last_sent = 0;
  try {
    behind.helper = std::thread(write_behind_loop);
  } catch (const std::system_error&) {
    ::close(behind.fd);
    behind.fd = -1;
  }
#else
  (void)out;
#endif
}

void write_behind(uint64 offset) {
  if (behind.fd < 0 || offset < behind.last_sent + WRITE_BEHIND_STEP) return;
  behind.last_sent = offset;
  {
    const std::lock_guard<std::mutex> hold(behind.lock);
    behind.wanted = offset;
  }
  behind.wake.notify_one();
}

void write_behind_stop() {
  if (behind.fd < 0) return;
  {
    const std::lock_guard<std::mutex> hold(behind.lock);
    behind.stopping = true;
  }
  behind.wake.notify_one();
  behind.helper.join();
#ifdef __linux__
  ::close(behind.fd);
#endif
  behind.fd = -1;
}

void drop_cached_pages(const std::string& path) {
#ifdef __linux__
  FILE* fp = open_regular_file(path);
  if (fp == nullptr) return;
  // Only advice: whatever it does not drop is simply left cached.
  (void)::posix_fadvise(::fileno(fp), 0, 0, POSIX_FADV_DONTNEED);
  std::fclose(fp);
#else
  (void)path;
#endif
}

bool measure_file(FILE* fp, uint64* length) {
#ifdef _WIN32
  if (_fseeki64(fp, 0, SEEK_END) != 0) return false;
  const __int64 end = _ftelli64(fp);
#else
  if (::fseeko(fp, 0, SEEK_END) != 0) return false;
  const off_t end = ::ftello(fp);
#endif
  if (end < 0) return false;
  *length = static_cast<uint64>(end);
  return true;
}

bool seek_start(FILE* fp) {
  return seek_to(fp, 0);
}

bool seek_to(FILE* fp, uint64 offset) {
  if (offset > static_cast<uint64>(INT64_MAX)) return false;
#ifdef _WIN32
  return _fseeki64(fp, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return ::fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool remove_file(const std::string& path) {
  std::error_code ec;
  return fs::remove(to_path(path), ec);
}

#ifdef _WIN32
namespace {

HANDLE handle_of(const temp_file& t) {
  return reinterpret_cast<HANDLE>(t.native);
}

}  // namespace

bool create_temp_file(temp_file& t, const std::string& folder, const std::string& name) {
  t = temp_file{};
  t.folder = folder;
  t.name = name;
  const fs::path p = to_path(folder) / to_path(name);
  // A running build holds its file open without sharing, so it can be neither opened nor
  // deleted: wait for it. A leftover of a killed run is deleted; a delete still pending clears
  // within moments.
  int denied = 0;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (;;) {
    h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    const DWORD create_error = GetLastError();
    if (create_error != ERROR_FILE_EXISTS && create_error != ERROR_ALREADY_EXISTS) return false;
    if (DeleteFileW(p.c_str())) continue;
    const DWORD delete_error = GetLastError();
    if (delete_error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = GetFileAttributesW(p.c_str());
      const bool never_goes = attributes != INVALID_FILE_ATTRIBUTES &&
                              (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
      if (never_goes || ++denied > 100) return false;
    } else if (delete_error != ERROR_SHARING_VIOLATION && delete_error != ERROR_FILE_NOT_FOUND) {
      return false;
    }
    Sleep(50);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(p.c_str());
    return false;
  }
  FILE* fp = _fdopen(fd, "w+b");
  if (fp == nullptr) {
    _close(fd);
    DeleteFileW(p.c_str());
    return false;
  }
  t.fp = fp;
  t.native = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool commit_temp_file(temp_file& t, const std::string& final_name) {
  if (t.fp == nullptr) return false;
  bool ok = std::fflush(t.fp) == 0 && std::ferror(t.fp) == 0;
  if (ok) {
    // Renamed through the open handle: no other process can slip another file under the name.
    const fs::path target = to_path(t.folder) / to_path(final_name);
    const DWORD full_len = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
    std::wstring full(full_len, L'\0');
    ok = full_len > 0 &&
         GetFullPathNameW(target.c_str(), full_len, full.data(), nullptr) == full_len - 1;
    if (ok) {
      full.resize(full_len - 1);
      std::string buffer(sizeof(FILE_RENAME_INFO) + full.size() * sizeof(wchar_t), '\0');
      auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
      info->ReplaceIfExists = TRUE;
      info->RootDirectory = nullptr;
      info->FileNameLength = static_cast<DWORD>(full.size() * sizeof(wchar_t));
      std::memcpy(info->FileName, full.c_str(), (full.size() + 1) * sizeof(wchar_t));
      ok = SetFileInformationByHandle(handle_of(t), FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
    }
  }
  if (!ok) {
    discard_temp_file(t);
    return false;
  }
  ok = std::fclose(t.fp) == 0;
  t.fp = nullptr;
  t.native = -1;
  return ok;
}

void discard_temp_file(temp_file& t) {
  if (t.fp == nullptr) return;
  FILE_DISPOSITION_INFO gone = {};
  gone.DeleteFile = TRUE;
  const bool marked =
      SetFileInformationByHandle(handle_of(t), FileDispositionInfo, &gone, sizeof gone) != 0;
  std::fclose(t.fp);
  t.fp = nullptr;
  t.native = -1;
  // Closed, the name may already be another run's, but that one holds its file unshared and
  // cannot be deleted from here.
  if (!marked) DeleteFileW((to_path(t.folder) / to_path(t.name)).c_str());
}

void remove_stale_temp(const std::string& folder, const std::string& name) {
  DeleteFileW((to_path(folder) / to_path(name)).c_str());
}
#else
namespace {

// The folder, open and locked against other builders. Where the file system has no flock
// (some network file systems), the run goes on without the lock.
int lock_folder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  while (::flock(dir, LOCK_EX) != 0 && errno == EINTR) {
  }
  return dir;
}

// Whether folder entry `name` is still the open file fd, and not something put in its place.
bool is_same_file(int dir, const std::string& name, int fd) {
  struct stat at_name;
  struct stat opened;
  return ::fstatat(dir, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &opened) == 0 && at_name.st_dev == opened.st_dev &&
         at_name.st_ino == opened.st_ino;
}

}  // namespace

bool create_temp_file(temp_file& t, const std::string& folder, const std::string& name) {
  t = temp_file{};
  t.folder = folder;
  t.name = name;
  const int dir = lock_folder(folder);
  if (dir < 0) return false;
  // Under the lock no running build owns the name: what stands there is a leftover of a killed
  // run or was planted, and goes. Unlinking removes a link itself, never its target.
  (void)::unlinkat(dir, name.c_str(), 0);
  const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(0666));
  if (fd < 0) {
    ::close(dir);
    return false;
  }
  FILE* fp = ::fdopen(fd, "w+b");
  if (fp == nullptr) {
    (void)::unlinkat(dir, name.c_str(), 0);
    ::close(fd);
    ::close(dir);
    return false;
  }
  t.fp = fp;
  t.native = dir;
  return true;
}

bool commit_temp_file(temp_file& t, const std::string& final_name) {
  if (t.fp == nullptr) return false;
  const int dir = static_cast<int>(t.native);
  // A file that another process put under the temporary name is never put in place.
  bool ok = std::fflush(t.fp) == 0 && std::ferror(t.fp) == 0 &&
            is_same_file(dir, t.name, ::fileno(t.fp)) &&
            ::renameat(dir, t.name.c_str(), dir, final_name.c_str()) == 0;
  if (!ok) {
    discard_temp_file(t);
    return false;
  }
  ok = std::fclose(t.fp) == 0;
  t.fp = nullptr;
  ::close(dir);
  t.native = -1;
  return ok;
}

void discard_temp_file(temp_file& t) {
  if (t.fp == nullptr) return;
  const int dir = static_cast<int>(t.native);
  if (is_same_file(dir, t.name, ::fileno(t.fp))) (void)::unlinkat(dir, t.name.c_str(), 0);
  std::fclose(t.fp);
  t.fp = nullptr;
  ::close(dir);
  t.native = -1;
}

void remove_stale_temp(const std::string& folder, const std::string& name) {
  const int dir = lock_folder(folder);
  if (dir < 0) return;
  (void)::unlinkat(dir, name.c_str(), 0);
  ::close(dir);
}
#endif

#ifndef _WIN32
namespace {

// The signals that may still end the run during the key wait (Ctrl-C and Ctrl-\ no longer
// send any there, but kill and a hangup do), and what they did before it.
constexpr int KEY_WAIT_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
struct sigaction key_wait_previous[std::size(KEY_WAIT_SIGNALS)];
bool key_wait_caught[std::size(KEY_WAIT_SIGNALS)];
termios key_wait_saved;

// Ends the run as the signal would, with the terminal's settings put back first.
void restore_terminal_and_end(int sig) {
  (void)::tcsetattr(STDIN_FILENO, TCSANOW, &key_wait_saved);
  ::signal(sig, SIG_DFL);
  // Blocked while this handler runs; delivered, and fatal, as soon as it returns.
  ::raise(sig);
}

void catch_key_wait_signals() {
  struct sigaction sa = {};
  sa.sa_handler = restore_terminal_and_end;
  sigemptyset(&sa.sa_mask);
  for (const int sig : KEY_WAIT_SIGNALS)
    sigaddset(&sa.sa_mask, sig);
  for (std::size_t i = 0; i < std::size(KEY_WAIT_SIGNALS); ++i) {
    key_wait_caught[i] = false;
    if (::sigaction(KEY_WAIT_SIGNALS[i], nullptr, &key_wait_previous[i]) != 0) continue;
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (key_wait_previous[i].sa_handler == SIG_IGN) continue;
    key_wait_caught[i] = ::sigaction(KEY_WAIT_SIGNALS[i], &sa, nullptr) == 0;
  }
}

void release_key_wait_signals() {
  for (std::size_t i = 0; i < std::size(KEY_WAIT_SIGNALS); ++i) {
    if (key_wait_caught[i]) (void)::sigaction(KEY_WAIT_SIGNALS[i], &key_wait_previous[i], nullptr);
  }
}

// Drops the rest of the key just read: an arrow or function key sends several bytes, which
// arrive right behind the first one. A few short waits catch a sequence split on a slow link.
void discard_rest_of_key() {
  pollfd in = {STDIN_FILENO, POLLIN, 0};
  char rest[64];
  for (int round = 0; round < 8; ++round) {
    if (::poll(&in, 1, 20) <= 0 || (in.revents & POLLIN) == 0) break;
    if (::read(STDIN_FILENO, rest, sizeof rest) <= 0) break;
  }
  (void)::tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace
#endif

void wait_key() {
  std::fflush(stdout);
#ifdef _WIN32
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
    // An arrow or function key comes as two codes, 0 or 0xE0 and then its own; whatever else
    // is already waiting belongs to the same key press.
    const int key = _getch();
    if (key == 0 || key == 0xE0) (void)_getch();
    while (_kbhit())
      (void)_getch();
    return;
  }
  char c;
  (void)_read(0, &c, 1);
#else
  char c;
  termios saved;
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    key_wait_saved = saved;
    catch_key_wait_signals();
    // Without ISIG, Ctrl-C and Ctrl-\ are keys like any other, as they are for _getch.
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      ssize_t got = 0;
      while ((got = ::read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR) {
      }
      if (got == 1) discard_rest_of_key();
      (void)::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      release_key_wait_signals();
      return;
    }
    release_key_wait_signals();
  }
  // Not a terminal: one byte or the end of input, whichever comes first.
  while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
#endif
}
