#include "platform/file.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/path.h"
#include "platform/win32/native.h"

namespace platform {

namespace {

// One read or write moves at most this much, a DWORD's worth with room.
constexpr std::size_t IO_CHUNK = 1u << 30;

}  // namespace

Error File::error(const char* action, int code) const {
  return win32::system_error(action, m_path, static_cast<DWORD>(code));
}

namespace {

// Opens `path` as a handle no child inherits, wrapped for File.
Outcome<File> open_as(const fs::path& path, const char* action, DWORD access, DWORD disposition, DWORD flags,
                      HANDLE& handle) {
  handle = ::CreateFileW(win32::api_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::system_error(action, path, ::GetLastError()));
  return File::adopt(win32::own(handle), path);
}

}  // namespace

Outcome<File> File::open_read(const fs::path& path) {
  // A folder cannot be opened as a file: the system answers for it.
  HANDLE handle = INVALID_HANDLE_VALUE;
  auto file = open_as(path, "read", GENERIC_READ, OPEN_EXISTING, 0, handle);
  if (!file) return file;
  // A pipe or a device could hold a read up forever.
  if (::GetFileType(handle) != FILE_TYPE_DISK)
    return std::unexpected(detail_error("read", to_utf8(path), "not a file"));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return std::unexpected(win32::system_error("read", path, ::GetLastError()));
  file->m_opened_size = static_cast<std::uint64_t>(size.QuadPart);
  return file;
}

Outcome<File> File::create(const fs::path& path) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  return open_as(path, "create", GENERIC_WRITE, CREATE_ALWAYS, 0, handle);
}

Outcome<File> File::append(const fs::path& path) {
  // The link itself is opened, never its target, and then refused.
  HANDLE handle = INVALID_HANDLE_VALUE;
  auto file = open_as(path, "write", FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT,
                      handle);
  if (!file) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::unexpected(win32::system_error("write", path, ERROR_CANT_RESOLVE_FILENAME));
  return file;
}

void File::read_in_order() const {}

Outcome<std::size_t> File::read(char* buffer, std::size_t n) {
  HANDLE handle = win32::win_handle(m_handle.get());
  std::size_t got = 0;
  while (got < n) {
    DWORD r = 0;
    if (!::ReadFile(handle, buffer + got, static_cast<DWORD>(std::min(n - got, IO_CHUNK)), &r, nullptr)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) break;
      return std::unexpected(error("read", static_cast<int>(err)));
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

Outcome<std::size_t> File::read_at(std::uint64_t offset, char* buffer, std::size_t n) const {
  HANDLE handle = win32::win_handle(m_handle.get());
  // A positioned read moves the file's position on Windows: it is put back.
  LARGE_INTEGER zero{}, position{};
  (void)::SetFilePointerEx(handle, zero, &position, FILE_CURRENT);
  std::size_t got = 0;
  std::optional<DWORD> failure;
  while (got < n) {
    OVERLAPPED at{};
    std::uint64_t where = offset + got;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD r = 0;
    if (!::ReadFile(handle, buffer + got, static_cast<DWORD>(std::min(n - got, IO_CHUNK)), &r, &at)) {
      DWORD err = ::GetLastError();
      if (err != ERROR_HANDLE_EOF) failure = err;
      break;
    }
    if (r == 0) break;
    got += r;
  }
  (void)::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  if (failure) return std::unexpected(error("read", static_cast<int>(*failure)));
  return got;
}

Outcome<void> File::write_all(std::string_view bytes) {
  HANDLE handle = win32::win_handle(m_handle.get());
  while (!bytes.empty()) {
    DWORD w = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), IO_CHUNK)), &w, nullptr))
      return std::unexpected(error("write", static_cast<int>(::GetLastError())));
    bytes.remove_prefix(w);
  }
  return {};
}

// The system has no copy between two open files: the caller copies through
// its own buffers.
Outcome<std::uint64_t> File::copy_to(File&, std::uint64_t, std::uint64_t) const { return std::uint64_t{0}; }

Outcome<void> File::sync() {
  if (!::FlushFileBuffers(win32::win_handle(m_handle.get())))
    return std::unexpected(error("write", static_cast<int>(::GetLastError())));
  note_durable_step("sync data");
  return {};
}

Outcome<void> File::close() {
  if (!m_handle.valid()) return {};
  if (!::CloseHandle(win32::win_handle(m_handle.release())))
    return std::unexpected(error("write", static_cast<int>(::GetLastError())));
  return {};
}

}  // namespace platform
