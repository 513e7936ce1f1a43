#pragma once
// Plain files through close-on-exec descriptors, with the buffered reader and
// writer that bulk work (package unpacking) streams through. Errors carry the
// system's text alone; callers add the action and the path.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/result.h"

namespace platform {

namespace fs = std::filesystem;

// An open descriptor, close-on-exec, closed by the destructor.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  [[nodiscard]] static Result<File> open_read(const fs::path& path);
  // Creates the file or truncates an existing one (mode 0644 before umask).
  [[nodiscard]] static Result<File> create(const fs::path& path);

  bool is_open() const { return m_fd >= 0; }
  [[nodiscard]] Result<std::uint64_t> size() const;
  // Up to `n` bytes at `offset`; fewer only at the end of the file (0 there).
  [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t n) const;
  [[nodiscard]] Result<void> write_all(const char* data, std::size_t n);
  // Copies up to `n` bytes from `offset` of this file to the current end of
  // `out` inside the kernel. Answers the bytes copied: fewer at the end of
  // this file, 0 as well when the system cannot copy between these two files
  // (the caller then copies through its own buffers).
  [[nodiscard]] Result<std::uint64_t> copy_to(File& out, std::uint64_t offset, std::uint64_t n) const;
  // Closes now, so a late write error (full disk on some file systems) is seen.
  [[nodiscard]] Result<void> close();

 private:
  explicit File(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

// Reads one file at positions the caller chooses. Positioned reads keep the
// buffer valid across a seek that lands inside it, so neighbouring small
// entries cost one read between them.
class BufferedReader {
 public:
  BufferedReader(File file, std::size_t capacity);

  void seek(std::uint64_t offset);
  std::uint64_t position() const { return m_pos; }
  // The buffered bytes at the position, at most `want`; reads when none are
  // buffered. Empty only at the end of the file.
  [[nodiscard]] Result<std::span<const char>> fill(std::size_t want);
  void consume(std::size_t n);
  // Exactly `n` bytes unless the file ends first (then fewer); large reads go
  // straight into `out`.
  [[nodiscard]] Result<std::size_t> read(char* out, std::size_t n);
  const File& file() const { return m_file; }

 private:
  File m_file;
  std::vector<char> m_buffer;
  std::uint64_t m_buffer_start = 0;  // file offset of m_buffer[0]
  std::size_t m_buffer_len = 0;
  std::uint64_t m_pos = 0;
};

// Buffers writes into one file through a caller-owned buffer, so a walk that
// writes many files reuses one allocation.
class BufferedWriter {
 public:
  BufferedWriter(File& file, std::span<char> buffer) : m_file(file), m_buffer(buffer) {}

  // Free room in the buffer, flushing first when it is full. Never empty on success.
  [[nodiscard]] Result<std::span<char>> space();
  // Takes `n` bytes written into space() as part of the file.
  void commit(std::size_t n) {
    m_used += n;
    m_written += n;
  }
  [[nodiscard]] Result<void> write(const char* data, std::size_t n);
  [[nodiscard]] Result<void> flush();
  // Appends up to `n` bytes of `in` from `offset` without passing them
  // through the buffer (flushed first); answers as File::copy_to.
  [[nodiscard]] Result<std::uint64_t> copy_from(const File& in, std::uint64_t offset, std::uint64_t n);
  std::uint64_t written() const { return m_written; }

 private:
  File& m_file;
  std::span<char> m_buffer;
  std::size_t m_used = 0;
  std::uint64_t m_written = 0;
};

}  // namespace platform
