// What the platform layer's Windows files share, and nothing outside the layer includes: the
// conversions between UTF-8 and wide strings, the handle casts, and the last failure of a call
// on this thread.
#ifndef KUV_WEB_PLATFORM_WIN32_H
#define KUV_WEB_PLATFORM_WIN32_H

#include <string>

// winsock2.h before windows.h, which would bring in the old winsock.h otherwise.
#include <winsock2.h>
// (a block of its own, so that sorting keeps it first)
#include <windows.h>

#include "handles.h"

// The failure behind the last call that failed on this thread, as a Win32 error code: serve's
// request threads make calls of their own.
extern thread_local DWORD last_error;

// The wide form of UTF-8 bytes, empty for bytes that are no UTF-8; and back.
std::wstring wide(const std::string& utf8);
std::string utf8(const wchar_t* w);

inline HANDLE handle_of(os_handle h) {
  return reinterpret_cast<HANDLE>(h);
}

inline os_handle to_os(HANDLE h) {
  return h == INVALID_HANDLE_VALUE || h == nullptr ? NO_HANDLE : reinterpret_cast<os_handle>(h);
}

// The attributes of an open file or folder; INVALID_FILE_ATTRIBUTES when they cannot be told.
DWORD attributes_of(HANDLE h);

#endif
