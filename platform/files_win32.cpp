// Platform layer for Windows: files by UTF-8 name through the wide calls, and the temporary
// image held open without sharing and renamed through its own handle.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

fs::path to_path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string name_bytes(const fs::path& name) {
  const std::u8string u8 = name.u8string();
  return std::string(u8.begin(), u8.end());
}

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
  id->file = (uint64{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id->size = (uint64{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  id->modified = static_cast<std::int64_t>((uint64{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                           info.ftLastWriteTime.dwLowDateTime);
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

FILE* open_regular_file(const std::string& path, uint64* size, open_status* status,
                        file_identity* identity) {
  open_status ignored;
  if (status == nullptr) status = &ignored;
  *status = open_status::unreadable;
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

bool measure_file(FILE* fp, uint64* length) {
  if (_fseeki64(fp, 0, SEEK_END) != 0) return false;
  const __int64 end = _ftelli64(fp);
  if (end < 0) return false;
  *length = static_cast<uint64>(end);
  return true;
}

bool seek_to(FILE* fp, uint64 offset) {
  if (offset > static_cast<uint64>(INT64_MAX)) return false;
  return _fseeki64(fp, static_cast<__int64>(offset), SEEK_SET) == 0;
}

// Windows has no copy between two open files inside the kernel.
bool copy_bytes(FILE* in, FILE* out, uint64 n, uint64* copied) {
  *copied = 0;
  return copy_through_buffer(in, out, n, copied);
}

// The cache manager writes behind on its own.
bool start_writeback(FILE*, uint64, uint64) {
  return false;
}

// The cache manager reuses the pages of a replaced file by itself.
void drop_cached_pages(const std::string&) {}

namespace {

HANDLE handle_of(const temp_file& t) {
  return reinterpret_cast<HANDLE>(t.native);
}

}  // namespace

bool create_temp_file(temp_file& t, const std::string& folder, const std::string& name) {
  t = temp_file{nullptr, folder, name};
  const fs::path p = to_path(folder) / to_path(name);
  // A running build holds its file open without sharing, so it can be neither opened nor
  // deleted: wait for it. A leftover of a killed run is deleted; a delete still pending clears
  // within moments.
  int denied = 0;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (;;) {
    h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    const DWORD create_error = GetLastError();
    if (create_error != ERROR_FILE_EXISTS && create_error != ERROR_ALREADY_EXISTS) return false;
    if (DeleteFileW(p.c_str())) continue;
    const DWORD delete_error = GetLastError();
    if (delete_error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = GetFileAttributesW(p.c_str());
      const bool never_goes = attributes != INVALID_FILE_ATTRIBUTES &&
                              (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
      if (never_goes || ++denied > 100) return false;
    } else if (delete_error != ERROR_SHARING_VIOLATION && delete_error != ERROR_FILE_NOT_FOUND) {
      return false;
    }
    Sleep(50);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(p.c_str());
    return false;
  }
  FILE* fp = _fdopen(fd, "w+b");
  if (fp == nullptr) {
    _close(fd);
    DeleteFileW(p.c_str());
    return false;
  }
  t.fp = fp;
  t.native = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool commit_temp_file(temp_file& t, const std::string& final_name) {
  if (t.fp == nullptr) return false;
  bool ok = std::fflush(t.fp) == 0 && std::ferror(t.fp) == 0;
  if (ok) {
    // Renamed through the open handle: no other process can slip another file under the name.
    const fs::path target = to_path(t.folder) / to_path(final_name);
    const DWORD full_len = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
    std::wstring full(full_len, L'\0');
    ok = full_len > 0 &&
         GetFullPathNameW(target.c_str(), full_len, full.data(), nullptr) == full_len - 1;
    if (ok) {
      full.resize(full_len - 1);
      std::string buffer(sizeof(FILE_RENAME_INFO) + full.size() * sizeof(wchar_t), '\0');
      auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
      info->ReplaceIfExists = TRUE;
      info->RootDirectory = nullptr;
      info->FileNameLength = static_cast<DWORD>(full.size() * sizeof(wchar_t));
      std::memcpy(info->FileName, full.c_str(), (full.size() + 1) * sizeof(wchar_t));
      ok = SetFileInformationByHandle(handle_of(t), FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
    }
  }
  if (!ok) {
    discard_temp_file(t);
    return false;
  }
  const bool closed = std::fclose(t.fp) == 0;
  t = temp_file{};
  return closed;
}

void discard_temp_file(temp_file& t) {
  if (t.fp == nullptr) return;
  FILE_DISPOSITION_INFO gone = {};
  gone.DeleteFile = TRUE;
  const bool marked =
      SetFileInformationByHandle(handle_of(t), FileDispositionInfo, &gone, sizeof gone) != 0;
  std::fclose(t.fp);
  t.fp = nullptr;
  t.native = -1;
  // Closed, the name may already be another run's, but that one holds its file unshared and
  // cannot be deleted from here.
  if (!marked) DeleteFileW((to_path(t.folder) / to_path(t.name)).c_str());
}

void remove_stale_temp(const std::string& folder, const std::string& name) {
  DeleteFileW((to_path(folder) / to_path(name)).c_str());
}

const char* find_char_or_nul(const char* s, char c) {
  const char either[] = {c, '\0'};
  return s + std::strcspn(s, either);
}
