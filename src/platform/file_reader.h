#pragma once
// A file read front to back in large pieces (hashing a download), opened
// close-on-exec so no child inherits it.

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace platform {

class FileReader {
 public:
  // Error: "cannot read {}: {}" with the platform's own path text.
  [[nodiscard]] static Result<FileReader> open(const std::filesystem::path& path);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // Fills up to `size` bytes; 0 at the end of the file. Short reads happen
  // only at the end. Error: "cannot read {}: {}" (a folder fails here).
  [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  FileReader(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
  int m_fd = -1;
  std::filesystem::path m_path;
};

// Reads a descriptor (a child's pipe) until its end; the caller still owns it.
// Error: the system's text.
[[nodiscard]] Result<std::string> read_to_end(int fd);

}  // namespace platform
