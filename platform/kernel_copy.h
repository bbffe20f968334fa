// Platform layer, copying a large file fast: inside the kernel where the system can, through a
// buffer elsewhere. kernel_copy_posix.cpp and kernel_copy_win32.cpp implement it, portable.cpp
// the buffered copy.
#ifndef KUV_WEB_PLATFORM_KERNEL_COPY_H
#define KUV_WEB_PLATFORM_KERNEL_COPY_H

#include <cstdint>
#include <cstdio>

// Appends up to n bytes from the current position of `in` to `out`, counting them in *copied,
// the fastest way the system has: on Linux a large file is copied inside the kernel; elsewhere,
// and for small files, the bytes go through `out`'s stdio buffer, where many small files make
// one write. True also when `in` ends early (*copied < n; ferror(in) tells a failed read from an
// end); false when writing failed.
bool copy_bytes(FILE* in, FILE* out, std::uint64_t n, std::uint64_t* copied);
// The part of copy_bytes that every system can do: through a buffer, with fread and fwrite.
// Adds what it copies to *copied.
bool copy_through_buffer(FILE* in, FILE* out, std::uint64_t n, std::uint64_t* copied);

#endif
