// Platform layer: the calls whose implementation differs between systems. platform_posix.cpp
// and platform_win32.cpp implement it (CMake builds the one for the target), console_posix.cpp
// and console_win32.cpp the key wait, platform.cpp what std::filesystem and stdio already make
// the same everywhere.
#ifndef KUV_WEB_PLATFORM_H
#define KUV_WEB_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "image_format.h"

// Folder listing.
struct dir_entry {
  std::string d_name;  // the name's bytes (UTF-8 where the platform names are wide)
  uint16 d_namlen;
};
struct dir_stream {
  std::filesystem::directory_iterator it;
  bool failed = false;  // the listing broke off with an error, not at its end
};
// Opens a folder by relative path; false when the path is not a folder that can be read.
bool open_dir(dir_stream& dir, const std::string& path);
// Next entry in the file system's own order ("." and ".." are not delivered); false at the end
// of the listing, and also when it breaks off, which sets dir.failed.
bool read_dir(dir_stream& dir, dir_entry& entry);
void close_dir(dir_stream& dir);

// What stands at a path, links followed; missing also for a dangling link.
enum class path_kind { missing, regular, folder, other };
path_kind kind_of(const std::string& path);

// Names. A path from its UTF-8 bytes, and back (the bytes as they are where names are bytes).
std::filesystem::path to_path(const std::string& utf8);
std::string name_bytes(const std::filesystem::path& name);

// Files.
// Opens a file by its UTF-8 path with a stdio mode.
FILE* open_file(const std::string& path, const char* mode);
// Why open_regular_file gave no file.
enum class open_status { opened, not_regular, unreadable };
// Which file an open file is, and in which state: enough to tell it from any file put at its
// name later (by a rename, a link or a copy), and from itself after a change of its length or
// a write that set its modification time.
struct file_identity {
  uint64 device = 0;  // device (POSIX) or volume serial number (Windows)
  uint64 file = 0;    // inode or file index on that device
  uint64 size = 0;
  std::int64_t modified = 0;  // last write, in the system's own ticks
  bool through_link = false;  // the path's last part was a link, and the open followed it
  bool operator==(const file_identity&) const = default;
};
// Opens a regular file (symlinks followed) for binary reading; null for anything else, without
// ever blocking on a FIFO or a device. Its length goes to *size when size is given. *status,
// when given, tells a regular file that could not be opened (unreadable: no permission, no file
// handles left) from something that is no regular file at all (not_regular: a folder, FIFO,
// device, dangling link, or nothing). *identity, when given, describes the file opened.
FILE* open_regular_file(const std::string& path, uint64* size = nullptr,
                        open_status* status = nullptr, file_identity* identity = nullptr);
// Opens `path` again, for binary reading, only when it is still the very file that `seen`
// describes: the same file, length and modification time. A link at the path's last part is
// followed only when one was followed there before, so a link put in place of a file is never
// opened. Null for anything else, as for a file that is gone.
FILE* reopen_same_file(const std::string& path, const file_identity& seen);
// Length of an open file by seeking to its end; false when it cannot be told.
bool measure_file(FILE* fp, uint64* length);
bool seek_start(FILE* fp);
bool seek_to(FILE* fp, uint64 offset);

// Writing a large file fast.
// Appends up to n bytes from the current position of `in` to `out`, counting them in *copied,
// the fastest way the system has: on Linux a large file is copied inside the kernel; elsewhere,
// and for small files, the bytes go through `out`'s stdio buffer, where many small files make
// one write. True also when `in` ends early (*copied < n; ferror(in) tells a failed read from an
// end); false when writing failed.
bool copy_bytes(FILE* in, FILE* out, uint64 n, uint64* copied);
// The part of copy_bytes that every system can do: through a buffer, with fread and fwrite.
// Adds what it copies to *copied.
bool copy_through_buffer(FILE* in, FILE* out, uint64 n, uint64* copied);
// Asks the system to start writing bytes [from, to) of fp's file to disk, and returns without
// waiting for the disk (sync_file_range on Linux); false where the system has no such call,
// also for an empty range, so that a caller can ask before it starts. Only advice: if it fails,
// the system writes on its own schedule, and a real write error still reaches the writer.
bool start_writeback(FILE* fp, uint64 from, uint64 to);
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

// Strings: the first c or NUL at or after s (strchrnul, where the C library has it).
const char* find_char_or_nul(const char* s, char c);

// Console: waits for one key press without echo; returns at once at end of input.
void wait_key();

#endif
