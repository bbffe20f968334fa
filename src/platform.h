// Platform layer: folder listing, files by UTF-8 name, kernel copy, cache advice, key press.
#ifndef KUV_WEB_PLATFORM_H
#define KUV_WEB_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "image_format.h"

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

// Why open_regular_file gave no file.
enum class open_status { opened, not_regular, unreadable };
// Opens a regular file (symlinks followed) for binary reading; null for anything else, without
// ever blocking on a FIFO or a device. Its length goes to *size when size is given. *status,
// when given, tells a regular file that could not be opened (unreadable: no permission, no file
// handles left) from something that is no regular file at all (not_regular: a folder, FIFO,
// device, dangling link, or nothing).
FILE* open_regular_file(const std::string& path, uint64* size = nullptr,
                        open_status* status = nullptr);

enum copy_result { copy_done, copy_unsupported, copy_failed };
// Copies up to n bytes from the current position of `in` to the end of `out` inside the kernel,
// counting them in *copied; copy_done also when `in` ends early. copy_unsupported, with nothing
// copied, where the kernel cannot copy between these two files; copy_failed when writing failed.
copy_result copy_in_kernel(FILE* in, FILE* out, uint64 n, uint64* copied);
// Write-behind for a file written front to back: a helper thread asks the kernel to start
// writing what has been handed over so far, so the disk works while the copy goes on instead of
// all at once when the file is renamed into place. Only an optimisation: where it cannot start,
// nothing else changes. The helper keeps its own descriptor, so it may run on after the
// writer's FILE is closed, until write_behind_stop.
void write_behind_start(FILE* out);
// Everything before `offset` has been handed to the kernel or to the file's stdio buffer.
void write_behind(uint64 offset);
void write_behind_stop();
// A path from its UTF-8 bytes, and back (the bytes as they are where names are bytes).
std::filesystem::path to_path(const std::string& utf8);
std::string name_bytes(const std::filesystem::path& name);
// Opens a file by its UTF-8 path with a stdio mode.
FILE* open_file(const std::string& path, const char* mode);
// Length of an open file by seeking to its end; false when it cannot be told.
bool measure_file(FILE* fp, uint64* length);
bool seek_start(FILE* fp);
bool seek_to(FILE* fp, uint64 offset);
bool remove_file(const std::string& path);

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
// Lets the kernel drop the cached pages of a file that is about to be replaced, so that their
// memory serves the file that replaces it. The file itself is left as it is.
void drop_cached_pages(const std::string& path);
// Waits for one key press without echo; returns at once at end of input.
void wait_key();

#endif
