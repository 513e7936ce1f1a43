#pragma once
// Walking and changing folder trees that belong to the player (saves, build
// leftovers) without ever leaving them: a symbolic link is never followed, and
// a folder on another file system than the folder holding it (a mount point)
// is treated like a link, so no walk, copy or removal reaches another disk.
// Errors carry the system's text alone; callers add the action and the path.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

namespace fs = std::filesystem;

enum class EntryKind {
  File,    // a regular file
  Folder,  // a folder on the same file system as the folder holding it
  Link,    // a symbolic link, or a mount point
  Other,   // a FIFO, socket or device: never read, never copied
};

struct EntryInfo {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;  // bytes of a regular file, else 0
  std::int64_t mtime = 0;  // last-write time, seconds since 1970 (may be negative)
};

// The entry's own information, read without following a final link.
[[nodiscard]] Result<EntryInfo> entry_info(const fs::path& path);

struct FolderEntry {
  std::string name;
  EntryInfo info;
};

// The entries of a folder in byte order of their names ("." and ".." left
// out). An entry whose information cannot be read is skipped.
[[nodiscard]] Result<std::vector<FolderEntry>> list_folder(const fs::path& dir);

// True when the path, links followed, is a folder.
bool is_folder_followed(const fs::path& path);

// Copies a regular file's bytes to `to`, replacing a file there. The source
// is opened without following a link unless `follow_source`; anything but a
// regular file is refused. A link at `to` is replaced, never written through.
[[nodiscard]] Result<void> copy_regular_file(const fs::path& from, const fs::path& to, bool follow_source = false);

// Removes a path: a link as a link (its target untouched), a file, or a
// folder with everything below it. Links inside are removed as links and a
// mount point inside is never entered (its removal fails). A path that is
// itself a mount point is not emptied and fails the same way. Every entry
// that can go goes; the answer is the first failure.
[[nodiscard]] Result<void> remove_tree(const fs::path& path);

}  // namespace platform
