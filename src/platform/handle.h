#pragma once
// The system's own name for an open object (a file, a pipe, a process, a wake
// signal). Only the platform's implementation reads the value inside; the
// rest of the launcher holds handles, moves them and closes them.

#include <cstdint>
#include <utility>

namespace platform {

// A handle as a plain value, owned by someone else. The empty handle names
// nothing.
class NativeHandle {
 public:
  // Wide enough for every system's handle (a small number here, a pointer
  // on others).
  using Raw = std::intptr_t;

  constexpr NativeHandle() = default;
  constexpr explicit NativeHandle(Raw raw) : m_raw(raw) {}

  constexpr Raw raw() const { return m_raw; }
  constexpr bool valid() const { return m_raw != NONE; }
  friend constexpr bool operator==(NativeHandle, NativeHandle) = default;

 private:
  static constexpr Raw NONE = -1;
  Raw m_raw = NONE;
};

// Closes a handle; an empty one is left alone.
void close_handle(NativeHandle handle);

// A handle with one owner, closed when the owner lets it go.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(NativeHandle handle) : m_handle(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  NativeHandle get() const { return m_handle; }
  bool valid() const { return m_handle.valid(); }
  // Gives the handle up without closing it.
  NativeHandle release() { return std::exchange(m_handle, NativeHandle{}); }
  // Closes the handle held (if any) and holds `handle` instead.
  void reset(NativeHandle handle = {}) { close_handle(std::exchange(m_handle, handle)); }

 private:
  NativeHandle m_handle;
};

}  // namespace platform
