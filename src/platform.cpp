// Platform layer: folder listing, files by UTF-8 name, kernel copy, cache advice, key press.
#include "platform.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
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
    const int open_errno = errno;
    if (open_errno == ENOENT || open_errno == ENOTDIR || open_errno == ELOOP ||
        open_errno == ENXIO || open_errno == ENODEV) {
      *status = open_status::not_regular;
    } else if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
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

bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExW(to_path(from).c_str(), to_path(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  std::error_code ec;
  fs::rename(to_path(from), to_path(to), ec);
  return !ec;
#endif
}

void wait_key() {
  std::fflush(stdout);
#ifdef _WIN32
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
    _getch();
    return;
  }
  char c;
  (void)_read(0, &c, 1);
#else
  char c;
  termios saved;
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
      }
      ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      return;
    }
  }
  // Not a terminal: one byte or the end of input, whichever comes first.
  while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
#endif
}
