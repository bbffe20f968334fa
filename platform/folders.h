// Platform layer, folders: the listing of a folder by path and what stands at a path, and the
// output folder whose contents are made relative to one open handle, never through a link.
// folders_posix.cpp and folders_win32.cpp hold the calls relative to a handle, portable.cpp the
// listing and the path kinds through std::filesystem.
#ifndef KUV_WEB_PLATFORM_FOLDERS_H
#define KUV_WEB_PLATFORM_FOLDERS_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "handles.h"

// Folder listing.
struct dir_entry {
  std::string d_name;  // the name's bytes (UTF-8 where the platform names are wide)
  std::uint16_t d_namlen;
};
struct dir_stream {
  std::filesystem::directory_iterator it;
  bool failed = false;  // the listing broke off with an error, not at its end
};
// Opens a folder by relative path; false when the path is not a folder that can be read.
bool open_dir(dir_stream& dir, const std::string& path);
// Next entry in the file system's own order ("." and ".." are not delivered); false at the end
// of the listing, and also when it breaks off, which sets dir.failed.
bool read_dir(dir_stream& dir, dir_entry& entry);
void close_dir(dir_stream& dir);

// What stands at a path, links followed; missing also for a dangling link.
enum class path_kind { missing, regular, folder, other };
path_kind kind_of(const std::string& path);

// What stands in the way of using a path the user named for what it was named for, as the
// messages tell it: nothing, nothing there, a folder where a file was wanted or a file where a
// folder was, something that is neither (a FIFO, a device), no permission, or another failure.
enum class path_use { read_file, read_folder, write_file };
enum class path_fault { none, missing, folder, file, special, denied, other };
struct path_trouble {
  path_fault fault = path_fault::none;
  std::string reason;  // the system's own words, for denied and other
};
// Looks at the path and tries the access `use` asks for (a file to be written is opened
// without being changed; a missing one only needs its folder). Links are followed.
path_trouble trouble_with(const std::string& path, path_use use);

// What is at a name inside an open folder; links are never followed.
enum class entry_kind { none, folder, file, link, other, unknown };
entry_kind entry_at(os_handle folder, const std::string& name);

// The folder at `path`, made with its parents when missing (the folders this call made go to
// *made, outermost first), open for making things inside it. A link named by the user is
// followed here, as the user asked for that folder.
os_handle open_output_folder(const std::string& path, std::vector<std::string>* made);
// Makes the folder `name` inside `folder`; false when anything is in the way or it fails.
bool make_folder_at(os_handle folder, const std::string& name);
// Opens the plain folder `name` inside `folder`: NO_HANDLE when it is a link, a reparse point
// or anything but a folder.
os_handle open_folder_at(os_handle folder, const std::string& name);
// Creates the file `name` inside `folder` for writing, exclusively: NO_HANDLE when anything
// already stands at that name (a file, a hard link, a link, a folder).
os_handle create_file_at(os_handle folder, const std::string& name);
// Removes the file or the empty folder `name` inside `folder`, never following a link.
bool remove_file_at(os_handle folder, const std::string& name);
bool remove_folder_at(os_handle folder, const std::string& name);
// Removes the empty folder at `path`.
bool remove_folder(const std::string& path);

#endif
