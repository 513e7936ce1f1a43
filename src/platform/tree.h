#pragma once
// Walking and changing folder trees that belong to the player (saves, build
// leftovers) without ever leaving them: a symbolic link is never followed, and
// a folder on another file system than the folder holding it (a mount point)
// is treated like a link, so no walk, copy or removal reaches another disk.
// Only regular files are files: a FIFO, socket or device is "other" and never
// opened. Listings come in byte order of their names. The single-folder calls
// answer the system's text alone; the walk's users get a platform::Error.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/result.h"

namespace platform {

namespace fs = std::filesystem;

// Which file system object an entry is, so that a walk or a copy can tell a
// folder it has already entered (through a link, a bind mount or a loop) from
// a new one.
struct FileId {
  std::uint64_t volume = 0;  // the file system it lives on
  std::uint64_t index = 0;   // its number there

  auto operator<=>(const FileId&) const = default;
};

// The identity of what `path` names, links followed; nothing when it cannot be read.
std::optional<FileId> file_id(const fs::path& path);

enum class EntryKind {
  File,    // a regular file
  Folder,  // a folder on the same mount as the folder holding it
  Link,    // a symbolic link, a mount point (a bind mount of the same file
           // system included), or a folder met twice in one walk (a loop)
  Other,   // a FIFO, socket or device: never read, never copied
};

struct EntryInfo {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;  // bytes of a regular file, else 0
  std::int64_t mtime = 0;  // last-write time, seconds since 1970 (may be negative)
  FileId id;               // which object it is, for telling folders apart
};

// The entry's own information, read without following a final link.
Result<EntryInfo> entry_info(const fs::path& path);

struct FolderEntry {
  std::string name;
  EntryInfo info;
};

// The entries of a folder in byte order of their names ("." and ".." left
// out). An entry whose information cannot be read is skipped.
Result<std::vector<FolderEntry>> list_folder(const fs::path& dir);

// True when the path, links followed, is a folder.
bool is_folder_followed(const fs::path& path);

// Copies a regular file's bytes to `to`, replacing a file there. The source
// is opened without following a link unless `follow_source`; anything but a
// regular file is refused. A link at `to` is replaced, never written through.
// A file at `to` keeps its bytes until the copy is complete: the copy is
// written beside it ("<name>.tmp." and twelve letters or digits) with its
// permissions and then takes its place; a failed copy leaves it untouched.
Result<void> copy_regular_file(const fs::path& from, const fs::path& to, bool follow_source = false);

// As copy_regular_file, but the bytes always go to `temporary` first (the
// caller names it, so its clean-up knows what a run cut short leaves) and only
// a whole copy takes `to`'s place: a copy cut short never sits under `to`'s
// name. A file or link at `temporary` is replaced; a failed copy removes
// `temporary` (a folder there stays) and leaves `to` as it was. `temporary`
// must be on `to`'s file system.
Result<void> copy_regular_file_through(const fs::path& from, const fs::path& temporary, const fs::path& to,
                                       bool follow_source = false);

// One entry met by a walk.
struct Entry : EntryInfo {
  fs::path path;       // the root joined with `relative`
  fs::path relative;   // below the root, never empty
  unsigned depth = 1;  // 1 for the root's own entries
};

// The visitor's answer. Enter only matters for a folder: any other answer
// leaves a folder unentered (Skip) or ends the walk (Stop).
enum class Visit { Enter, Skip, Stop };

// A guard against a tree made to exhaust memory or time: the walk ends after
// this many entries and says so.
inline constexpr std::uint64_t WALK_ENTRY_CAP = 4'000'000;

struct WalkLimits {
  // Folders at this depth are listed but not entered (the root is depth 0,
  // so 1 lists the root alone).
  unsigned max_depth = UINT32_MAX;
  std::uint64_t max_entries = WALK_ENTRY_CAP;
};

struct WalkReport {
  std::uint64_t entries = 0;
  // Folders that could not be listed and entries that could not be read; the
  // walk goes on without them.
  std::vector<Error> unreadable;
  bool capped = false;   // max_entries reached: the walk ended early
  bool stopped = false;  // the visitor answered Stop
};

using WalkVisitor = std::function<Visit(const Entry&)>;
// Called after a folder's entries, when it was entered.
using LeaveVisitor = std::function<void(const Entry&)>;

// Walks the tree below `root`. The root itself is followed when it is a link
// (whether that is wanted is the caller's decision) and is not visited; a root
// that cannot be listed is the first unreadable entry.
[[nodiscard]] WalkReport walk(const fs::path& root, const WalkLimits& limits, const WalkVisitor& visit,
                              const LeaveVisitor& leave = {});

// Bytes in the regular files of a tree, links and other mounts not counted; a
// file answers its size, a link, anything unreadable and a missing path 0.
[[nodiscard]] std::uint64_t tree_size(const fs::path& path, const WalkLimits& limits = {});

// Removes a file, a link (as a link, its target untouched) or a folder with
// everything in it, never crossing into another mount (a mount point below it
// fails as busy and its contents stay). Goes on past a failure and answers
// the first one, action "remove" and the inner path that failed. A missing
// path is removed already.
Outcome<void> remove_tree(const fs::path& path);

struct CopyRules {
  WalkLimits limits;
  // Which entries of the source to take; a folder left out is not entered.
  // Empty: every file and folder. Links and other entries are never copied.
  std::function<bool(const Entry&)> take;
};

// Copies the files and folders of `from` into `to` (created as needed), the
// new tree never copied into itself when `to` lies inside `from`. The first
// failure ends the copy: "create" with the folder's path, or "copy" with the
// source file's and copy_regular_file's reason.
// Answers the number of files copied.
Outcome<std::uint64_t> copy_tree(const fs::path& from, const fs::path& to, const CopyRules& rules = {});

}  // namespace platform
