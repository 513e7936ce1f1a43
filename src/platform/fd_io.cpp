/*
 * Loops over raw read and write calls so that a signal's interruption (EINTR) is not reported as a
 * failure.
 */
#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

long read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may be short: 3 of 10 bytes taken leaves 7 for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace platform
