// Platform layer for Windows, the temporary image: held open without sharing, renamed and
// removed through its own handle.
#include "temp_file.h"

#include <fcntl.h>
#include <io.h>
#include <cstring>
#include <filesystem>

#include "text.h"
#include "win32.h"

namespace fs = std::filesystem;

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
