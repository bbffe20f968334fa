// Platform layer, the disk writing of a large file on request, and the cache of the file it
// replaces let go. writeback_posix.cpp and writeback_win32.cpp implement it.
#ifndef KUV_WEB_PLATFORM_WRITEBACK_H
#define KUV_WEB_PLATFORM_WRITEBACK_H

#include <cstdint>
#include <cstdio>
#include <string>

// Asks the system to start writing bytes [from, to) of fp's file to disk, and returns without
// waiting for the disk (sync_file_range on Linux); false where the system has no such call,
// also for an empty range, so that a caller can ask before it starts. Only advice: if it fails,
// the system writes on its own schedule, and a real write error still reaches the writer.
bool start_writeback(FILE* fp, std::uint64_t from, std::uint64_t to);
// Lets the kernel drop the cached pages of a file that is about to be replaced, so that their
// memory serves the file that replaces it. The file itself is left as it is.
void drop_cached_pages(const std::string& path);

#endif
