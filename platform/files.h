// Platform layer, files: opening by UTF-8 name without blocking on a FIFO, reading at offsets,
// the stamp of a version of a file, the fast copy and writeback, and the temporary image.
// files_posix.cpp and files_win32.cpp implement it (CMake builds the one for the target),
// portable.cpp what stdio makes the same everywhere.
#ifndef KUV_WEB_PLATFORM_FILES_H
#define KUV_WEB_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A file or folder open for this run: a descriptor, or a Windows handle.
using os_handle = std::intptr_t;
constexpr os_handle NO_HANDLE = -1;

// Opens a file by its UTF-8 path with a stdio mode.
FILE* open_file(const std::string& path, const char* mode);
// Why open_regular_file gave no file.
enum class open_status { opened, not_regular, unreadable };
// Which file an open file is, and in which state: enough to tell it from any file put at its
// name later (by a rename, a link or a copy), and from itself after a change of its length or
// a write that set its modification time.
struct file_identity {
  std::uint64_t device = 0;  // device (POSIX) or volume serial number (Windows)
  std::uint64_t file = 0;    // inode or file index on that device
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last write, in the system's own ticks
  bool through_link = false;  // the path's last part was a link, and the open followed it
  bool operator==(const file_identity&) const = default;
};
// Opens a regular file (symlinks followed) for binary reading; null for anything else, without
// ever blocking on a FIFO or a device. Its length goes to *size when size is given. *status,
// when given, tells a regular file that could not be opened (unreadable: no permission, no file
// handles left) from something that is no regular file at all (not_regular: a folder, FIFO,
// device, dangling link, or nothing). *identity, when given, describes the file opened.
FILE* open_regular_file(const std::string& path, std::uint64_t* size = nullptr,
                        open_status* status = nullptr, file_identity* identity = nullptr);
// Opens `path` again, for binary reading, only when it is still the very file that `seen`
// describes: the same file, length and modification time. A link at the path's last part is
// followed only when one was followed there before, so a link put in place of a file is never
// opened. Null for anything else, as for a file that is gone.
FILE* reopen_same_file(const std::string& path, const file_identity& seen);
// Whether `path` still names the very file `seen` describes, by the rules of reopen_same_file,
// where the system can tell without opening it (POSIX: by its status; Windows opens it).
bool is_still_same_file(const std::string& path, const file_identity& seen);
// Memory held by a file of the system's own where it has one (Linux: an anonymous memory file,
// mapped), so that parts of it can be sent to a socket without passing through the process
// (send_file_part); plain memory elsewhere, `file` then NO_HANDLE. Only this process can reach
// the file: its descriptor is never inherited.
struct file_memory {
  unsigned char* data = nullptr;
  std::size_t capacity = 0;
  os_handle file = NO_HANDLE;
  file_memory() = default;
  file_memory(const file_memory&) = delete;
  file_memory& operator=(const file_memory&) = delete;
  ~file_memory();
};
// Memory for n bytes (at least one); null when there is no room.
std::unique_ptr<file_memory> make_file_memory(std::size_t n);

// Length of an open file by seeking to its end; false when it cannot be told.
bool measure_file(FILE* fp, std::uint64_t* length);
bool seek_start(FILE* fp);
bool seek_to(FILE* fp, std::uint64_t offset);

// Files read at offsets and written whole through a handle of the system's own.
// Opens a regular file for reading (a link to one is followed), as open_regular_file does,
// without ever blocking on a FIFO or a device; its length goes to *size. NO_HANDLE for
// anything else.
os_handle open_input(const std::string& path, std::uint64_t* size);
// Reads exactly n bytes at `offset`; false on a failure or when the file ends first.
bool read_at(os_handle file, std::uint64_t offset, void* buffer, std::size_t n);
void close_handle(os_handle h);
// Writes all n bytes; false when the disk is full or writing fails otherwise.
bool write_all(os_handle file, const void* data, std::size_t n);
// Closes a file written with write_all; false when the last of it could not be written.
bool close_written(os_handle file);
// The last failure of a file or folder call on this thread, as the system words it.
std::string last_error_text();

// What tells one version of a file from the next: which file it is (a rename puts another file
// in place), its length and its last changes. Two stamps that differ mean "read it again".
struct file_stamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last write, in the system's own ticks
  std::int64_t changed = 0;   // last change of the contents or the metadata, where told apart
  bool operator==(const file_stamp&) const = default;
};
// The stamp of what a path names now (exists is false when nothing can be looked at there).
file_stamp stamp_of_path(const std::string& path);
// The stamp of an open file: of what was really opened, whatever the path names since.
file_stamp stamp_of_handle(os_handle file);

// Writing a large file fast.
// Appends up to n bytes from the current position of `in` to `out`, counting them in *copied,
// the fastest way the system has: on Linux a large file is copied inside the kernel; elsewhere,
// and for small files, the bytes go through `out`'s stdio buffer, where many small files make
// one write. True also when `in` ends early (*copied < n; ferror(in) tells a failed read from an
// end); false when writing failed.
bool copy_bytes(FILE* in, FILE* out, std::uint64_t n, std::uint64_t* copied);
// The part of copy_bytes that every system can do: through a buffer, with fread and fwrite.
// Adds what it copies to *copied.
bool copy_through_buffer(FILE* in, FILE* out, std::uint64_t n, std::uint64_t* copied);
// Asks the system to start writing bytes [from, to) of fp's file to disk, and returns without
// waiting for the disk (sync_file_range on Linux); false where the system has no such call,
// also for an empty range, so that a caller can ask before it starts. Only advice: if it fails,
// the system writes on its own schedule, and a real write error still reaches the writer.
bool start_writeback(FILE* fp, std::uint64_t from, std::uint64_t to);
// Lets the kernel drop the cached pages of a file that is about to be replaced, so that their
// memory serves the file that replaces it. The file itself is left as it is.
void drop_cached_pages(const std::string& path);

// A file this run created itself to build a new file in, and keeps open for reading and
// writing until it is renamed into place or removed. It is created exclusively, never through
// a link, never opening a FIFO, a device or an existing file, with the permissions any new file
// gets (0666 less the umask). While it is open, no other run takes its name: on POSIX the folder
// is locked (flock) from before the creation until after the rename, and a second run waits for
// the lock; on Windows the file is open without sharing, and a second run waits until the name
// is free again. A leftover of a run that was killed holds no lock and is removed by the next
// run before it creates its own.
struct temp_file {
  FILE* fp = nullptr;
  std::string folder;         // "out"
  std::string name;           // "kuv_web.bin.tmp"
  std::intptr_t native = -1;  // the locked folder's descriptor (POSIX) or the file's handle
};
// Creates folder/name; false, with nothing left open, when that cannot be done.
bool create_temp_file(temp_file& t, const std::string& folder, const std::string& name);
// Writes out what is buffered and renames the open file over folder/final_name, then closes it;
// false when the file could not be written or renamed (it is then removed).
bool commit_temp_file(temp_file& t, const std::string& final_name);
// Closes and removes the file; nothing happens when none is open.
void discard_temp_file(temp_file& t);
// Removes folder/name when it is a leftover that no running build holds.
void remove_stale_temp(const std::string& folder, const std::string& name);

#endif
