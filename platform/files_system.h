// The part of open_regular_file that each system does its own way (files_posix.cpp,
// files_win32.cpp); for the platform layer alone.
#ifndef KUV_WEB_PLATFORM_FILES_SYSTEM_H
#define KUV_WEB_PLATFORM_FILES_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "files.h"

// As open_regular_file, with *status already set to unreadable and never null.
FILE* open_regular_file_of_system(const std::string& path, std::uint64_t* size, open_status* status,
                                  file_identity* identity);

#endif
