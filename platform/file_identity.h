// Platform layer, which file a file is and in which state: the one record that both an open
// (to open the very same file again) and serve's reload (to tell one version of an image from
// the next) keep. The implementation is in files_posix.cpp and files_win32.cpp.
#ifndef KUV_WEB_PLATFORM_FILE_IDENTITY_H
#define KUV_WEB_PLATFORM_FILE_IDENTITY_H

#include <cstdint>
#include <string>

#include "handles.h"

// Enough to tell a file from any file put at its name later (by a rename, a link or a copy),
// and from itself after a change of its length or a write that set its modification time.
// Two records that differ mean "not the file seen before" or "read it again". Windows records
// no device and file number where the file is looked at by its path (stamp_of_path): telling
// which file it is would take a handle to it, and while any handle is open the builder cannot
// rename the next image over it; an image renamed into place was written after the one it
// replaces, so its last write differs.
struct file_identity {
  bool exists = false;       // false when nothing could be looked at there
  std::uint64_t device = 0;  // device (POSIX) or volume serial number (Windows)
  std::uint64_t file = 0;    // inode or file index on that device
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last write, in the system's own ticks
  // Last change of the contents or the metadata, where told apart: kept by the stamps alone
  // (zero in what an open records), as a new link or a changed permission makes no other file.
  std::int64_t changed = 0;
  bool through_link = false;  // the path's last part was a link, and the open followed it
  bool operator==(const file_identity&) const = default;
};

// The stamp of what a path names now (exists is false when nothing can be looked at there).
file_identity stamp_of_path(const std::string& path);
// The stamp of an open file: of what was really opened, whatever the path names since.
file_identity stamp_of_handle(os_handle file);

#endif
