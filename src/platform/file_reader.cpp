/*
 * Reads descriptors to their end, retrying interrupted calls. FileReader owns its descriptor, with
 * -1 marking that it holds none; read_to_end only borrows the one it is given.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fail.h"
#include "platform/fs.h"

namespace platform {

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(opened.error().message());
  int fd = *opened;
  // The whole file is read once, in order: let the kernel read ahead further.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return FileReader(fd, path);
}

// Leaves -1 in the source, so its destructor does not close the descriptor now owned here.
FileReader::FileReader(FileReader&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  // Without this check, moving an object to itself would close its own descriptor.
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::move(other.m_path);
  }
  return *this;
}

FileReader::~FileReader() {
  if (m_fd >= 0) ::close(m_fd);
}

Result<std::size_t> FileReader::read(char* buffer, std::size_t size) {
  std::size_t filled = 0;
  // One system call may return less than asked, so the loop goes on until the buffer is full or
  // read answers 0.
  while (filled < size) {
    ssize_t n = ::read(m_fd, buffer + filled, size - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot read {}: {}", m_path.string(), os_error_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

Result<std::string> read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace platform
