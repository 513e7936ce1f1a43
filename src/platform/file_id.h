#pragma once
// Which file a path names, so that a walk can tell a folder it has already
// entered (through a link, a bind mount or a loop) from a new one.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  auto operator<=>(const FileId&) const = default;
};

// The identity of what `path` names, links followed; nothing when it cannot be read.
std::optional<FileId> file_id(const std::filesystem::path& path);

}  // namespace platform
