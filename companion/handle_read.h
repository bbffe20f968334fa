// The read-side library's read callback over an open file, for every image read in place.
#ifndef KUV_WEB_COMPANION_HANDLE_READ_H
#define KUV_WEB_COMPANION_HANDLE_READ_H

#include <cstdint>

// A kwr_read_fn: ctx is a const os_handle* (files.h); 0 when all `length` bytes were read.
int read_handle(void* ctx, std::uint32_t offset, void* buffer, std::uint32_t length);

#endif
