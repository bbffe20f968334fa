// Platform layer, regular files by UTF-8 name through stdio: opened without ever blocking on a
// FIFO, opened again only when still the very same file, measured and sought. files_posix.cpp
// and files_win32.cpp implement it (CMake builds the one for the target), portable.cpp what
// stdio makes the same everywhere.
#ifndef KUV_WEB_PLATFORM_FILES_H
#define KUV_WEB_PLATFORM_FILES_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "file_identity.h"

// Opens a file by its UTF-8 path with a stdio mode.
FILE* open_file(const std::string& path, const char* mode);
// Why open_regular_file gave no file.
enum class open_status { opened, not_regular, unreadable };
// Opens a regular file (symlinks followed) for binary reading; null for anything else, without
// ever blocking on a FIFO or a device. Its length goes to *size when size is given. *status,
// when given, tells a regular file that could not be opened (unreadable: no permission, no file
// handles left) from something that is no regular file at all (not_regular: a folder, FIFO,
// device, dangling link, or nothing). *identity, when given, describes the file opened.
FILE* open_regular_file(const std::string& path, std::uint64_t* size = nullptr,
                        open_status* status = nullptr, file_identity* identity = nullptr);
// Opens `path` again, for binary reading, only when it is still the very file that `seen`
// describes: the same file, length and modification time. A link at the path's last part is
// followed only when one was followed there before, so a link put in place of a file is never
// opened. Null for anything else, as for a file that is gone.
FILE* reopen_same_file(const std::string& path, const file_identity& seen);
// Whether `path` still names the very file `seen` describes, by the rules of reopen_same_file,
// where the system can tell without opening it (POSIX: by its status; Windows opens it).
bool is_still_same_file(const std::string& path, const file_identity& seen);

// Length of an open file by seeking to its end; false when it cannot be told.
bool measure_file(FILE* fp, std::uint64_t* length);
bool seek_start(FILE* fp);
bool seek_to(FILE* fp, std::uint64_t offset);

#endif
