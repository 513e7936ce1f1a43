#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs.h"

namespace platform {

namespace {
std::unexpected<std::string> errno_failure() { return std::unexpected(os_error_text(errno)); }
}  // namespace

File::File(File&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

File::~File() {
  if (m_fd >= 0) ::close(m_fd);
}

Result<File> File::open_read(const fs::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error().reason());
  return File(*fd);
}

Result<File> File::create(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno_failure();
  return File(fd);
}

Result<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return errno_failure();
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> File::read_at(std::uint64_t offset, char* buffer, std::size_t n) const {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(m_fd, buffer + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

Result<void> File::write_all(const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(m_fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

Result<std::uint64_t> File::copy_to(File& out, std::uint64_t offset, std::uint64_t n) const {
  std::uint64_t copied = 0;
  auto at = static_cast<off_t>(offset);
  while (copied < n) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n - copied, 1u << 30));
    ssize_t r = ::copy_file_range(m_fd, &at, out.m_fd, nullptr, chunk, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Not between these files (another file system, a device): the caller copies.
      bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                         errno == EBADF || errno == ETXTBSY;
      if (copied == 0 && unsupported) return 0;
      return errno_failure();
    }
    if (r == 0) break;
    copied += static_cast<std::uint64_t>(r);
  }
  return copied;
}

Result<void> File::close() {
  if (m_fd < 0) return {};
  int fd = m_fd;
  m_fd = -1;
  // The descriptor is gone after close() whatever it answers; no retry on EINTR.
  if (::close(fd) != 0 && errno != EINTR) return errno_failure();
  return {};
}

BufferedReader::BufferedReader(File file, std::size_t capacity) : m_file(std::move(file)), m_buffer(capacity) {}

void BufferedReader::seek(std::uint64_t offset) { m_pos = offset; }

Result<std::span<const char>> BufferedReader::fill(std::size_t want) {
  if (want == 0) return std::span<const char>();
  if (m_pos < m_buffer_start || m_pos >= m_buffer_start + m_buffer_len) {
    // Read ahead a little past small requests: the entries of a package lie
    // mostly one after another.
    constexpr std::size_t READ_AHEAD = 256 * 1024;
    std::size_t len = std::min(m_buffer.size(), std::max(want, READ_AHEAD));
    auto got = m_file.read_at(m_pos, m_buffer.data(), len);
    if (!got) return std::unexpected(got.error());
    m_buffer_start = m_pos;
    m_buffer_len = *got;
    if (m_buffer_len == 0) return std::span<const char>();
  }
  std::size_t at = static_cast<std::size_t>(m_pos - m_buffer_start);
  return std::span<const char>(m_buffer.data() + at, std::min(want, m_buffer_len - at));
}

void BufferedReader::consume(std::size_t n) { m_pos += n; }

Result<std::size_t> BufferedReader::read(char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    std::size_t left = n - got;
    bool buffered = m_pos >= m_buffer_start && m_pos < m_buffer_start + m_buffer_len;
    if (!buffered && left >= m_buffer.size()) {
      // A whole buffer or more: no point copying it through ours.
      auto r = m_file.read_at(m_pos, out + got, left);
      if (!r) return std::unexpected(r.error());
      m_pos += *r;
      got += *r;
      break;
    }
    auto chunk = fill(left);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    std::memcpy(out + got, chunk->data(), chunk->size());
    consume(chunk->size());
    got += chunk->size();
  }
  return got;
}

Result<std::span<char>> BufferedWriter::space() {
  if (m_used == m_buffer.size()) {
    if (auto r = flush(); !r) return std::unexpected(r.error());
  }
  return m_buffer.subspan(m_used);
}

Result<void> BufferedWriter::write(const char* data, std::size_t n) {
  while (n > 0) {
    if (m_used == 0 && n >= m_buffer.size()) {
      if (auto r = m_file.write_all(data, n); !r) return r;
      m_written += n;
      return {};
    }
    auto room = space();
    if (!room) return std::unexpected(room.error());
    std::size_t take = std::min(n, room->size());
    std::memcpy(room->data(), data, take);
    commit(take);
    data += take;
    n -= take;
  }
  return {};
}

Result<std::uint64_t> BufferedWriter::copy_from(const File& in, std::uint64_t offset, std::uint64_t n) {
  if (auto r = flush(); !r) return std::unexpected(r.error());
  auto copied = in.copy_to(m_file, offset, n);
  if (copied) m_written += *copied;
  return copied;
}

Result<void> BufferedWriter::flush() {
  if (m_used == 0) return {};
  auto r = m_file.write_all(m_buffer.data(), m_used);
  m_used = 0;
  return r;
}

}  // namespace platform
