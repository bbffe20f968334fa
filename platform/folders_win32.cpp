// The companion's platform layer on Windows: the wide command line, ReadFile at offsets on one
// handle, and NtCreateFile relative to the output folder's handle, opening reparse points
// themselves and creating exclusively; for serve, file stamps, socket options and Ctrl-C.
#include "system.h"

// winsock2.h before windows.h, which would bring in the old winsock.h otherwise.
#include <winsock2.h>
// (a block of its own, so that sorting keeps it first)
#include <windows.h>
#include <winternl.h>

#include <csignal>

namespace {

// The failure behind the last call that failed, as a Win32 error code.
DWORD last_error = 0;

HANDLE handle_of(os_handle h) {
  return reinterpret_cast<HANDLE>(h);
}

os_handle to_os(HANDLE h) {
  return h == INVALID_HANDLE_VALUE || h == nullptr ? NO_HANDLE : reinterpret_cast<os_handle>(h);
}

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), n);
  return out;
}

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminator
  return out;
}

// A name inside an open folder, as the NT calls take it.
struct name_inside {
  std::wstring text;
  UNICODE_STRING us;
  OBJECT_ATTRIBUTES oa;
  name_inside(os_handle folder, const std::string& name) : text(wide(name)) {
    us.Buffer = text.data();
    us.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    us.MaximumLength = us.Length;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, handle_of(folder), nullptr);
  }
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
  HANDLE h = nullptr;
  *status =
      NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (*status < 0) {
    last_error = RtlNtStatusToDosError(*status);
    return nullptr;
  }
  return h;
}

DWORD attributes_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}

// The attributes of an open entry, with those its name has in its folder: wine tells a Unix
// link by its full path only (as a reparse point), and opens it as what it leads to.
DWORD attributes_of(HANDLE h, os_handle folder, const std::string& name) {
  const DWORD by_handle = attributes_of(h);
  if (by_handle == INVALID_FILE_ATTRIBUTES) return by_handle;
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetFinalPathNameByHandleW(handle_of(folder), path, MAX_PATH * 4, 0);
  if (n == 0 || n >= MAX_PATH * 4) return by_handle;
  const DWORD by_name = GetFileAttributesW((std::wstring(path, n) + L"\\" + wide(name)).c_str());
  if (by_name == INVALID_FILE_ATTRIBUTES) return by_handle;
  return by_handle | (by_name & FILE_ATTRIBUTE_REPARSE_POINT);
}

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

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  // The narrow arguments are in the ANSI code page, which cannot hold every name: take the
  // wide command line instead.
  (void)argc;
  (void)argv;
  std::vector<std::string> args;
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (w == nullptr) return args;
  for (int i = 1; i < n; ++i)
    args.push_back(utf8(w[i]));
  LocalFree(w);
  return args;
}

os_handle open_input(const std::string& path, std::uint64_t* size) {
  // Shared for delete, so that the builder can rename a new image over this one meanwhile.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    last_error = GetLastError();
    return NO_HANDLE;
  }
  LARGE_INTEGER length;
  const DWORD attributes = attributes_of(h);
  if (GetFileType(h) != FILE_TYPE_DISK || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(h, &length) ||
      length.QuadPart < 0) {
    CloseHandle(h);
    return NO_HANDLE;
  }
  *size = static_cast<std::uint64_t>(length.QuadPart);
  return to_os(h);
}

bool read_at(os_handle file, std::uint64_t offset, void* buffer, std::size_t n) {
  auto* p = static_cast<char*>(buffer);
  while (n > 0) {
    const DWORD want = n < (DWORD{1} << 30) ? static_cast<DWORD>(n) : (DWORD{1} << 30);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_of(file), p, want, &got, &at)) {
      last_error = GetLastError();
      return false;
    }
    if (got == 0) return false;
    p += got;
    n -= got;
    offset += got;
  }
  return true;
}

void close_handle(os_handle h) {
  if (h != NO_HANDLE) CloseHandle(handle_of(h));
}

entry_kind entry_at(os_handle folder, const std::string& name) {
  NTSTATUS status = 0;
  HANDLE h = open_inside(folder, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &status);
  if (h == nullptr) {
    const bool missing = status == static_cast<NTSTATUS>(0xC0000034L) ||  // name not found
                         status == static_cast<NTSTATUS>(0xC000003AL);    // path not found
    return missing ? entry_kind::none : entry_kind::unknown;
  }
  const DWORD attributes = attributes_of(h, folder, name);
  CloseHandle(h);
  if (attributes == INVALID_FILE_ATTRIBUTES) return entry_kind::unknown;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return entry_kind::link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return entry_kind::folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return entry_kind::other;
  return entry_kind::file;
}

os_handle open_output_folder(const std::string& path, std::vector<std::string>* made) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/' && path[at] != '\\') continue;
    if (path[at - 1] == '/' || path[at - 1] == '\\' || path[at - 1] == ':') continue;
    const std::string part = path.substr(0, at);
    if (CreateDirectoryW(wide(part).c_str(), nullptr)) {
      made->push_back(part);
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      const DWORD attributes = GetFileAttributesW(wide(part).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        last_error = GetLastError();
        return NO_HANDLE;
      }
    }
  }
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
  return h == nullptr ? NO_HANDLE : to_os(h);
}

bool write_all(os_handle file, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const DWORD want = n < (DWORD{1} << 30) ? static_cast<DWORD>(n) : (DWORD{1} << 30);
    DWORD put = 0;
    if (!WriteFile(handle_of(file), p, want, &put, nullptr) || put == 0) {
      last_error = GetLastError();
      return false;
    }
    p += put;
    n -= put;
  }
  return true;
}

bool close_written(os_handle file) {
  if (CloseHandle(handle_of(file))) return true;
  last_error = GetLastError();
  return false;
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

std::string last_error_text() {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, last_error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? utf8(text) : "error " + std::to_string(last_error);
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
    out.pop_back();
  return out;
}

namespace {

// Windows stamps a file by its length and last write alone: telling which file it is would take
// a handle to it, and while any handle is open the builder cannot rename the next image over it.
// An image renamed into place was written after the one it replaces, so its last write differs.
file_stamp stamp_of(std::uint64_t size_high, std::uint64_t size_low, const FILETIME& written) {
  file_stamp s;
  s.exists = true;
  s.size = (size_high << 32) | size_low;
  s.modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
  return s;
}

}  // namespace

file_stamp stamp_of_path(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &info)) return {};
  return stamp_of(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

file_stamp stamp_of_handle(os_handle file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(file), &info)) return {};
  return stamp_of(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

void set_listen_options(std::intptr_t socket) {
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

std::vector<int> stop_signal_numbers() {
  // The C runtime raises these for the console's Ctrl-C and Ctrl-Break.
  return {SIGINT, SIGBREAK};
}

void raise_open_files_limit() {
  // Sockets are not counted against a limit of the C runtime's.
}

bool error_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
