/*
 * Closes a native handle through Win32, passing over an invalid one.
 */
#include "platform/handle.h"

#include "platform/win32/native.h"

namespace platform {

void close_handle(NativeHandle handle) {
  if (handle.valid()) ::CloseHandle(win32::win_handle(handle));
}

}  // namespace platform
