// Platform layer, memory held by a file of the system's own, whose parts serve sends to a
// socket without passing through the process. The implementation is in files_posix.cpp and
// files_win32.cpp.
#ifndef KUV_WEB_PLATFORM_FILE_MEMORY_H
#define KUV_WEB_PLATFORM_FILE_MEMORY_H

#include <cstddef>
#include <memory>

#include "handles.h"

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

#endif
