// The words every subcommand uses for a file or folder the user named that cannot be used: one
// wording per case, whichever subcommand meets it ("no such file", "is a folder, not an image",
// "is a file, not a folder", "permission denied"), and the one line a failure is told in.
#ifndef KUV_WEB_COMPANION_MESSAGES_H
#define KUV_WEB_COMPANION_MESSAGES_H

#include <string>

#include "exit_status.h"
#include "folders.h"

// What `t` says, a file wanted as `what` ("an image", "a file"); empty when nothing is in the
// way.
std::string trouble_text(const path_trouble& t, path_use use, const char* what = "an image");
// Why `path` could not be used as `use` asks, as trouble_text words it. Never empty: when the
// path looks usable by now (it changed meanwhile), it says only that it cannot be read or
// written.
std::string cannot_use(const std::string& path, path_use use, const char* what = "an image");

// Prints "kuv_web: IMAGE: message" on standard error, IMAGE escaped (printable_name), and
// returns STATUS_FAILED.
int fail(const std::string& image, const std::string& message);

#endif
