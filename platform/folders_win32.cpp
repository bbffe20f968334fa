// Platform layer for Windows, folders: NtCreateFile relative to the output folder's handle,
// opening reparse points themselves and creating exclusively.
#include "folders.h"

#include "win32.h"
// (after windows.h, which win32.h brings in)
#include <winternl.h>

namespace {

// A name inside an open folder, as the NT calls take it.
struct name_inside {
  std::wstring text;
  UNICODE_STRING us;
  OBJECT_ATTRIBUTES oa;
  // The three members point into one another: oa to us, us to the buffer of text. A copy would
  // still point into the original, so build it in place and keep it alive until the NT call
  // returns. The folder's handle is the root the name is looked up from.
  name_inside(os_handle folder, const std::string& name) : text(wide(name)) {
    us.Buffer = text.data();
    // Counted in bytes without a terminator: "abc" gives 6.
    us.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    us.MaximumLength = us.Length;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, handle_of(folder), nullptr);
  }
  // To be asked before us is used, since the cast to 16 bits has already happened: the longest
  // name let through, 32766 characters, takes 65532 bytes and still fits a USHORT.
  bool valid() const { return !text.empty() && text.size() < 32767; }
};

// Opens `name` inside the folder `folder`, the name taken as one part and a reparse point
// opened as itself, never followed.
HANDLE open_inside(os_handle folder, const std::string& name, ACCESS_MASK access, ULONG disposition,
                   ULONG options, NTSTATUS* status) {
  name_inside n(folder, name);
  if (!n.valid()) {
    *status = static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
    last_error = ERROR_INVALID_NAME;
    return nullptr;
  }
  OBJECT_ATTRIBUTES& oa = n.oa;
  IO_STATUS_BLOCK io;
  // Failure is nullptr here, not INVALID_HANDLE_VALUE or NO_HANDLE. SYNCHRONIZE is added to every
  // access because FILE_SYNCHRONOUS_IO_NONALERT requires it.
  HANDLE h = nullptr;
  *status =
      NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  // Error codes have the top bit set, so they are negative as an NTSTATUS.
  if (*status < 0) {
    last_error = RtlNtStatusToDosError(*status);
    return nullptr;
  }
  return h;
}

// The attributes of an open entry, with those its name has in its folder: wine tells a Unix
// link by its full path only (as a reparse point), and opens it as what it leads to.
DWORD attributes_of(HANDLE h, os_handle folder, const std::string& name) {
  const DWORD by_handle = ::attributes_of(h);
  if (by_handle == INVALID_FILE_ATTRIBUTES) return by_handle;
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetFinalPathNameByHandleW(handle_of(folder), path, MAX_PATH * 4, 0);
  // 0 is a failure, and a too small buffer gives the size needed; either way the handle's own
  // attributes must do.
  if (n == 0 || n >= MAX_PATH * 4) return by_handle;
  const DWORD by_name = GetFileAttributesW((std::wstring(path, n) + L"\\" + wide(name)).c_str());
  if (by_name == INVALID_FILE_ATTRIBUTES) return by_handle;
  // Only the reparse bit is taken from the name: 0x10 by handle and 0x410 by name give 0x410,
  // which entry_at reports as a link.
  return by_handle | (by_name & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Marks the opened entry for deletion, which takes effect once its handles are closed. As
// open_inside opens a link itself, the link goes and its target stays; `kind` makes the open fail
// for the wrong sort of entry.
bool remove_inside(os_handle folder, const std::string& name, ULONG kind) {
  NTSTATUS status = 0;
  HANDLE h = open_inside(folder, name, DELETE, FILE_OPEN, kind, &status);
  if (h == nullptr) return false;
  FILE_DISPOSITION_INFO gone = {TRUE};
  const bool ok = SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
  if (!ok) last_error = GetLastError();
  CloseHandle(h);
  return ok;
}

}  // namespace

entry_kind entry_at(os_handle folder, const std::string& name) {
  NTSTATUS status = 0;
  HANDLE h = open_inside(folder, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &status);
  if (h == nullptr) {
    // Any other failure, a name refused by valid() included, becomes unknown, so that none is told
    // only when the system found nothing.
    const bool missing = status == static_cast<NTSTATUS>(0xC0000034L) ||  // name not found
                         status == static_cast<NTSTATUS>(0xC000003AL);    // path not found
    return missing ? entry_kind::none : entry_kind::unknown;
  }
  const DWORD attributes = attributes_of(h, folder, name);
  CloseHandle(h);
  if (attributes == INVALID_FILE_ATTRIBUTES) return entry_kind::unknown;
  // Tested before the folder bit, since a link to a folder can carry both.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return entry_kind::link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return entry_kind::folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return entry_kind::other;
  return entry_kind::file;
}

os_handle open_output_folder(const std::string& path, std::vector<std::string>* made) {
  // Each pass ends a part at a separator or at the end: "C:\x\y" makes "C:\x", then "C:\x\y". The
  // drive root and doubled or trailing separators are skipped.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/' && path[at] != '\\') continue;
    if (path[at - 1] == '/' || path[at - 1] == '\\' || path[at - 1] == ':') continue;
    const std::string part = path.substr(0, at);
    if (CreateDirectoryW(wide(part).c_str(), nullptr)) {
      made->push_back(part);
    } else {
      // Already there, which a file also is: only a folder will do.
      const DWORD attributes = GetFileAttributesW(wide(part).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        last_error = GetLastError();
        return NO_HANDLE;
      }
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        last_error = ERROR_DIRECTORY;
        return NO_HANDLE;
      }
    }
  }
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h = CreateFileW(wide(path).c_str(),
                         FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                             FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) last_error = GetLastError();
  return to_os(h);
}

bool make_folder_at(os_handle folder, const std::string& name) {
  NTSTATUS status = 0;
  // FILE_CREATE fails if the name exists; the handle only shows success.
  HANDLE h =
      open_inside(folder, name, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE, &status);
  if (h == nullptr) return false;
  CloseHandle(h);
  return true;
}

os_handle open_folder_at(os_handle folder, const std::string& name) {
  NTSTATUS status = 0;
  HANDLE h = open_inside(folder, name,
                         FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                             FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                         FILE_OPEN, FILE_DIRECTORY_FILE, &status);
  if (h == nullptr) return NO_HANDLE;
  // Checked on the handle that is returned, so a later swap of the name cannot change what was
  // checked.
  const DWORD attributes = attributes_of(h, folder, name);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    last_error = ERROR_REPARSE_TAG_INVALID;
    CloseHandle(h);
    return NO_HANDLE;
  }
  return to_os(h);
}

os_handle create_file_at(os_handle folder, const std::string& name) {
  NTSTATUS status = 0;
  HANDLE h =
      open_inside(folder, name, FILE_GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &status);
  // Turns the nullptr of open_inside into the NO_HANDLE callers test for.
  return h == nullptr ? NO_HANDLE : to_os(h);
}

bool remove_file_at(os_handle folder, const std::string& name) {
  return remove_inside(folder, name, FILE_NON_DIRECTORY_FILE);
}

bool remove_folder_at(os_handle folder, const std::string& name) {
  return remove_inside(folder, name, FILE_DIRECTORY_FILE);
}

bool remove_folder(const std::string& path) {
  if (RemoveDirectoryW(wide(path).c_str())) return true;
  last_error = GetLastError();
  return false;
}
