// The companion's platform layer: the command line as UTF-8, an image file read at offsets, an
// output folder whose contents are made relative to one open handle, never through a link, and
// for serve: file stamps, the listening socket's options, Ctrl-C and the limit of open files.
#ifndef KUV_WEB_COMPANION_SYSTEM_H
#define KUV_WEB_COMPANION_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A file or folder open for this run: a descriptor, or a Windows handle.
using os_handle = std::intptr_t;
constexpr os_handle NO_HANDLE = -1;

// The arguments after the program name, as UTF-8 (Windows: taken from the wide command line, so
// names outside the ANSI code page arrive whole).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Opens a regular file for reading (a link to one is followed), without ever blocking on a FIFO
// or a device; its length goes to *size. NO_HANDLE for anything else.
os_handle open_input(const std::string& path, std::uint64_t* size);
// Reads exactly n bytes at `offset`; false on a failure or when the file ends first.
bool read_at(os_handle file, std::uint64_t offset, void* buffer, std::size_t n);
void close_handle(os_handle h);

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
// Writes all n bytes; false when the disk is full or writing fails otherwise.
bool write_all(os_handle file, const void* data, std::size_t n);
// Closes a file written with write_all; false when the last of it could not be written.
bool close_written(os_handle file);
// Removes the file or the empty folder `name` inside `folder`, never following a link.
bool remove_file_at(os_handle folder, const std::string& name);
bool remove_folder_at(os_handle folder, const std::string& name);
// Removes the empty folder at `path`.
bool remove_folder(const std::string& path);

// Whether standard error is a terminal (a person watches: progress lines are welcome).
bool error_is_terminal();

// The last failure of a call above, as the system words it.
std::string last_error_text();

// What tells one version of a file from the next: which file it is (a rename puts another file
// in place), its length and its last changes. Two stamps that differ mean "read it again".
struct file_stamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last write, in the system's own ticks
  std::int64_t changed = 0;   // last change of the contents or the metadata, where told apart
  bool operator==(const file_stamp&) const = default;
};
// The stamp of what a path names now (exists is false when nothing can be looked at there).
file_stamp stamp_of_path(const std::string& path);
// The stamp of an open file: of what was really opened, whatever the path names since.
file_stamp stamp_of_handle(os_handle file);

// Options for a listening socket, set before it is bound: a restarted server gets its port back
// at once, but a second server cannot share a port that one already listens on (the HTTP
// library's own choice on POSIX, SO_REUSEPORT, lets two servers take turns at one port).
void set_listen_options(std::intptr_t socket);

// The signals that stop a server as Ctrl-C does: SIGINT and SIGTERM; on Windows the console's
// Ctrl-C and Ctrl-Break, as the C runtime raises them.
std::vector<int> stop_signal_numbers();
// Lets the process hold as many open files and sockets as the system allows it.
void raise_open_files_limit();

#endif
