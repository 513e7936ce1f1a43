#pragma once
// What the Windows implementation files share: UTF-8 text to the UTF-16 the
// API takes and back, the system's own error texts, and the C runtime
// descriptors the platform headers hold, each of them one Win32 handle.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/handle.h"

namespace platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for a Windows error number, without the line end.
std::string system_message(DWORD code);

// The two views of one handle; an empty one is INVALID_HANDLE_VALUE.
inline HANDLE win_handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle.raw()); }
// Takes ownership of a handle just opened (null or INVALID_HANDLE_VALUE: none).
inline UniqueHandle own(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  return UniqueHandle(NativeHandle(reinterpret_cast<NativeHandle::Raw>(handle)));
}

// The error of a system call that failed with a Windows error number.
Error system_error(std::string action, const std::filesystem::path& target, DWORD code);

// 100-nanosecond ticks since 1601 as seconds since 1970, rounded down.
std::int64_t unix_seconds(const FILETIME& time);

// Long paths: a full path with the prefix that lifts the 260-character limit.
std::wstring api_path(const std::filesystem::path& path);

}  // namespace platform::win32
