#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <utility>

#include "platform/path.h"
#include "platform/posix/native.h"

namespace platform {

namespace {

// Reads until `n` bytes are in or the file ends, retrying interrupted and
// short reads; `next(done)` reads once more after `done` bytes. Error: errno.
template <typename Next>
std::expected<std::size_t, int> read_up_to(std::size_t n, Next next) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = next(got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace

Error File::error(const char* action, int code) const { return os_error(action, m_path, code); }

Outcome<File> File::open_read(const fs::path& path) {
  // O_NONBLOCK: a FIFO cannot hold the open up before it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error("read", path));
  File file(own_fd(fd), path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_error("read", path));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(detail_error("read", to_utf8(path), "not a file"));
  // Reads of the file itself block as usual. O_NONBLOCK is the only status
  // flag it was opened with, so clearing them all clears just that one.
  (void)::fcntl(fd, F_SETFL, 0);
  file.m_opened_size = static_cast<std::uint64_t>(st.st_size);
  return file;
}

Outcome<File> File::create(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_error("create", path));
  return File(own_fd(fd), path);
}

Outcome<File> File::append(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_error("write", path));
  return File(own_fd(fd), path);
}

void File::read_in_order() const { (void)::posix_fadvise(fd_of(m_handle), 0, 0, POSIX_FADV_SEQUENTIAL); }

Outcome<std::size_t> File::read(char* buffer, std::size_t n) {
  auto got = read_up_to(n, [&](std::size_t done) { return ::read(fd_of(m_handle), buffer + done, n - done); });
  if (!got) return std::unexpected(error("read", got.error()));
  return *got;
}

Outcome<std::size_t> File::read_at(std::uint64_t offset, char* buffer, std::size_t n) const {
  auto got = read_up_to(n, [&](std::size_t done) {
    return ::pread(fd_of(m_handle), buffer + done, n - done, static_cast<off_t>(offset + done));
  });
  if (!got) return std::unexpected(error("read", got.error()));
  return *got;
}

Outcome<void> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd_of(m_handle), bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error("write", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

Outcome<std::uint64_t> File::copy_to(File& out, std::uint64_t offset, std::uint64_t n) const {
  std::uint64_t copied = 0;
  auto at = static_cast<off_t>(offset);
  while (copied < n) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n - copied, 1u << 30));
    ssize_t r = ::copy_file_range(fd_of(m_handle), &at, fd_of(out.m_handle), nullptr, chunk, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Not between these files (another file system, a device): the caller
      // copies the rest.
      bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                         errno == EBADF || errno == ETXTBSY;
      if (unsupported) return copied;
      return std::unexpected(error("copy", errno));
    }
    if (r == 0) break;
    copied += static_cast<std::uint64_t>(r);
  }
  return copied;
}

Outcome<void> File::sync() {
  if (::fsync(fd_of(m_handle)) != 0) return std::unexpected(error("write", errno));
  note_durable_step("sync data");
  return {};
}

Outcome<void> File::close() {
  if (!m_handle.valid()) return {};
  int fd = fd_of(m_handle.release());
  // The descriptor is gone after close() whatever it answers; no retry on EINTR.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(error("write", errno));
  return {};
}

}  // namespace platform
