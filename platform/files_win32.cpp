// Platform layer for Windows, files: by UTF-8 name through the wide calls, ReadFile at offsets
// on one handle, which file a file is, and memory for serve.
#include "file_identity.h"
#include "file_memory.h"
#include "files.h"
#include "files_system.h"
#include "handles.h"

#include <fcntl.h>
#include <io.h>
#include <cstring>
#include <system_error>

#include "text.h"
#include "win32.h"

namespace fs = std::filesystem;

FILE* open_file(const std::string& path, const char* mode) {
  std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(to_path(path).c_str(), wmode.c_str());
}

namespace {

// Opens a file for reading; with `follow` false a link or other reparse point at the path's
// last part is opened itself, not what it leads to.
HANDLE open_for_reading(const fs::path& p, bool follow) {
  return CreateFileW(p.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

// The identity of an open handle; false when it cannot be told or it is no plain file.
bool identity_of(HANDLE h, bool through_link, file_identity* id, bool* is_link) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  *is_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  id->device = info.dwVolumeSerialNumber;
  id->file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  id->modified =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  id->exists = true;
  id->through_link = through_link;
  return true;
}

// A stdio stream on an open handle; the handle is closed when that fails.
FILE* stream_of(HANDLE h) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* fp = _fdopen(fd, "rb");
  if (fp == nullptr) _close(fd);
  return fp;
}

}  // namespace

FILE* open_regular_file_of_system(const std::string& path, std::uint64_t* size, open_status* status,
                                  file_identity* identity) {
  std::error_code ec;
  const fs::path p = to_path(path);
  if (!fs::is_regular_file(fs::status(p, ec))) {
    *status = open_status::not_regular;
    return nullptr;
  }
  // First the name itself, so that the identity records whether a link was followed: the copy
  // must not follow a link that was put there later.
  file_identity id;
  bool is_link = false;
  HANDLE h = open_for_reading(p, false);
  bool known = h != INVALID_HANDLE_VALUE && identity_of(h, false, &id, &is_link);
  if (known && is_link) {
    CloseHandle(h);
    h = open_for_reading(p, true);
    known = h != INVALID_HANDLE_VALUE && identity_of(h, true, &id, &is_link);
  }
  if (!known) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return nullptr;
  }
  FILE* fp = stream_of(h);
  if (fp == nullptr) return nullptr;
  *status = open_status::opened;
  if (size != nullptr) *size = id.size;
  if (identity != nullptr) *identity = id;
  return fp;
}

FILE* reopen_same_file(const std::string& path, const file_identity& seen) {
  const HANDLE h = open_for_reading(to_path(path), seen.through_link);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  file_identity id;
  bool is_link = false;
  if (!identity_of(h, seen.through_link, &id, &is_link) || (is_link && !seen.through_link) ||
      id != seen) {
    CloseHandle(h);
    return nullptr;
  }
  return stream_of(h);
}

file_memory::~file_memory() {
  delete[] data;
}

// Windows sends from memory by writes: plain memory.
std::unique_ptr<file_memory> make_file_memory(std::size_t n) {
  auto m = std::make_unique<file_memory>();
  const std::size_t size = n > 0 ? n : 1;
  m->data = new (std::nothrow) unsigned char[size];
  if (m->data == nullptr) return nullptr;
  m->capacity = size;
  return m;
}

bool is_still_same_file(const std::string& path, const file_identity& seen) {
  // The identity is the open file's: the file is opened to tell.
  FILE* fp = reopen_same_file(path, seen);
  if (fp == nullptr) return false;
  std::fclose(fp);
  return true;
}

bool measure_file(FILE* fp, std::uint64_t* length) {
  if (_fseeki64(fp, 0, SEEK_END) != 0) return false;
  const __int64 end = _ftelli64(fp);
  if (end < 0) return false;
  *length = static_cast<std::uint64_t>(end);
  return true;
}

bool seek_to(FILE* fp, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return _fseeki64(fp, static_cast<__int64>(offset), SEEK_SET) == 0;
}

thread_local DWORD last_error = 0;

DWORD attributes_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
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
file_identity stamp_of(std::uint64_t size_high, std::uint64_t size_low, const FILETIME& written) {
  file_identity s;
  s.exists = true;
  s.size = (size_high << 32) | size_low;
  s.modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
  return s;
}

}  // namespace

file_identity stamp_of_path(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &info)) return {};
  return stamp_of(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

file_identity stamp_of_handle(os_handle file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(file), &info)) return {};
  return stamp_of(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}
