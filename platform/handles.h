// Platform layer, handles: a file or folder open through a handle of the system's own, read at
// offsets and written whole, and the words of the last failure. The implementation is in
// files_posix.cpp and files_win32.cpp.
#ifndef KUV_WEB_PLATFORM_HANDLES_H
#define KUV_WEB_PLATFORM_HANDLES_H

#include <cstddef>
#include <cstdint>
#include <string>

// A file or folder open for this run: a descriptor, or a Windows handle.
using os_handle = std::intptr_t;
constexpr os_handle NO_HANDLE = -1;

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

#endif
