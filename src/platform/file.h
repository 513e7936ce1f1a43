#pragma once
// One open file: a handle no child inherits, closed by the destructor, and
// the path its errors name. Every failure is a
// platform::Error with the action ("read", "create", "write", "copy") and that
// path; a caller that words its own sentence takes reason() alone. The
// buffered reader and writer that bulk work (package unpacking) streams
// through sit on top of it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/handle.h"

namespace platform {

namespace fs = std::filesystem;

class File {
 public:
  File() = default;

  // A file of the player's or of another program, for reading. A FIFO could
  // hold the open up and a device cannot be read to its end: anything but a
  // regular file is refused, a folder with the system's own text, the rest as
  // "not a file". Action "read".
  static Outcome<File> open_read(const fs::path& path);
  // Creates the file or truncates an existing one (mode 0644 before umask).
  // Action "create".
  static Outcome<File> create(const fs::path& path);
  // Opens a file for appending, creating it when missing (a log). A link at
  // `path` is refused (ELOOP), never written through: a log at a fixed name
  // could otherwise be pointed at any file. Action "write".
  static Outcome<File> append(const fs::path& path);
  // Takes over a handle the platform layer opened itself (relative to an
  // open folder, or with flags of its own); `path` names it in errors.
  static File adopt(UniqueHandle handle, fs::path path);

  bool is_open() const { return m_handle.valid(); }
  const fs::path& path() const { return m_path; }

  // The file is read once, front to back: the kernel may read further ahead.
  void read_in_order() const;
  // The size the file had when open_read opened it (0 after the other opens);
  // spares a second look where that moment is what counts.
  std::uint64_t opened_size() const { return m_opened_size; }
  // Up to `n` bytes from the current position; fewer only at the end of the
  // file (0 there). Action "read".
  Outcome<std::size_t> read(char* buffer, std::size_t n);
  // Up to `n` bytes at `offset`, the position unchanged; fewer only at the end.
  Outcome<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t n) const;
  // All of `bytes`, retrying short and interrupted writes. Action "write".
  Outcome<void> write_all(std::string_view bytes);
  // Copies up to `n` bytes from `offset` of this file to `out` at its current
  // position, inside the kernel. Answers the bytes copied: fewer at the end of
  // this file, and fewer as well when the system cannot copy between these
  // two files (the caller then copies the rest through its own buffers).
  // Action "copy".
  Outcome<std::uint64_t> copy_to(File& out, std::uint64_t offset, std::uint64_t n) const;
  // The written bytes are on disk when this answers. Action "write".
  Outcome<void> sync();
  // Closes now, so a late write error (full disk on some file systems) is
  // seen. Action "write", whatever the file was opened for.
  Outcome<void> close();

 private:
  File(UniqueHandle handle, fs::path path) : m_handle(std::move(handle)), m_path(std::move(path)) {}
  Error error(const char* action, int code) const;

  UniqueHandle m_handle;
  fs::path m_path;
  std::uint64_t m_opened_size = 0;
};

// Tests only: `observer` is told each step that makes written data durable,
// once it has succeeded: "sync data" (File::sync), "rename" and "sync folder"
// (write_file_atomic), so a test can check their order. An empty function
// stops the telling.
void set_durable_steps_for_tests(std::function<void(std::string_view step)> observer);
// Tells the observer above, when one is set.
void note_durable_step(std::string_view step);

// Reads one file at positions the caller chooses. Positioned reads keep the
// buffer valid across a seek that lands inside it, so neighbouring small
// entries cost one read between them.
class BufferedReader {
 public:
  BufferedReader(File file, std::size_t capacity);

  void seek(std::uint64_t offset);
  // The buffered bytes at the position, at most `want`; reads when none are
  // buffered. Empty only at the end of the file.
  Outcome<std::span<const char>> fill(std::size_t want);
  void consume(std::size_t n);
  // Exactly `n` bytes unless the file ends first (then fewer); large reads go
  // straight into `out`.
  Outcome<std::size_t> read(char* out, std::size_t n);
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
  Outcome<std::span<char>> space();
  // Takes `n` bytes written into space() as part of the file.
  void commit(std::size_t n) {
    m_used += n;
    m_written += n;
  }
  Outcome<void> flush();
  // Appends up to `n` bytes of `in` from `offset` without passing them
  // through the buffer (flushed first); answers as File::copy_to.
  Outcome<std::uint64_t> copy_from(const File& in, std::uint64_t offset, std::uint64_t n);
  std::uint64_t written() const { return m_written; }

 private:
  File& m_file;
  std::span<char> m_buffer;
  std::size_t m_used = 0;
  std::uint64_t m_written = 0;
};

}  // namespace platform
