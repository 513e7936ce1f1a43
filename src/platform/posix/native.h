#pragma once
// A handle here is a file descriptor: the two views of one value, for the
// POSIX implementation alone.

#include "platform/handle.h"

namespace platform {

inline int fd_of(NativeHandle handle) { return static_cast<int>(handle.raw()); }
inline int fd_of(const UniqueHandle& handle) { return fd_of(handle.get()); }
inline NativeHandle handle_of(int fd) { return fd < 0 ? NativeHandle{} : NativeHandle{fd}; }
// Takes ownership of a descriptor just opened (-1: none).
inline UniqueHandle own_fd(int fd) { return UniqueHandle(handle_of(fd)); }

}  // namespace platform
