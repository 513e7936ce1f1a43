#include "platform/compare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr std::size_t PIECE = 64 * 1024;

// A regular file open for reading; O_NONBLOCK keeps a FIFO from holding the
// open up and changes nothing for a regular file's reads.
class Opened {
 public:
  explicit Opened(const std::filesystem::path& path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) return;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(m_fd);
      m_fd = -1;
      return;
    }
    m_size = st.st_size;
  }
  ~Opened() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  bool ok() const { return m_fd >= 0; }
  off_t size() const { return m_size; }

  // Fills `buffer` unless the file ends first; -1 on a read error.
  ssize_t read_piece(char* buffer) {
    std::size_t filled = 0;
    while (filled < PIECE) {
      ssize_t n = ::read(m_fd, buffer + filled, PIECE - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(filled);
  }

 private:
  int m_fd = -1;
  off_t m_size = 0;
};

}  // namespace

ContentComparison compare_contents(const std::filesystem::path& first, const std::filesystem::path& second) {
  Opened a(first);
  Opened b(second);
  if (!a.ok() || !b.ok()) return {a.ok(), b.ok(), false};
  if (a.size() != b.size()) return {true, true, false};
  char left[PIECE];
  char right[PIECE];
  for (;;) {
    const ssize_t n = a.read_piece(left);
    const ssize_t m = b.read_piece(right);
    if (n < 0 || m < 0) return {n >= 0, m >= 0, false};
    if (n != m || std::memcmp(left, right, static_cast<std::size_t>(n)) != 0) return {true, true, false};
    // A piece is filled unless its file has ended.
    if (static_cast<std::size_t>(n) < PIECE) return {true, true, true};
  }
}

}  // namespace platform
