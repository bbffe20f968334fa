// Platform layer, the temporary image: created exclusively, held by this run alone, renamed
// into place or removed. temp_file_posix.cpp and temp_file_win32.cpp implement it.
#ifndef KUV_WEB_PLATFORM_TEMP_FILE_H
#define KUV_WEB_PLATFORM_TEMP_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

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
