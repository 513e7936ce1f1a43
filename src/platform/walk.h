#pragma once
// Walking, measuring, copying and removing folder trees that may hold anything
// a player or another program put there. A walk never follows a link and never
// leaves the file system it started on: a folder mounted on another one (or a
// bind mount of the same one) is reported as a link and not entered, so a
// removal cannot reach into a mounted drive and a copy cannot loop. Only
// regular files are files: a FIFO, socket or device is "other" and never
// opened. Entries come in byte order of their names, a folder's own entries
// right after it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

namespace fs = std::filesystem;

enum class EntryKind {
  File,    // a regular file
  Folder,  // a folder on the same mount as its parent
  Link,    // a symbolic link, a mount point, or a folder met twice (a loop)
  Other,   // FIFO, socket, device
};

struct Entry {
  fs::path path;      // the root joined with `relative`
  fs::path relative;  // below the root, never empty
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;               // a file's size in bytes; 0 for the rest
  unsigned depth = 1;                   // 1 for the root's own entries
  std::uint64_t device = 0, inode = 0;  // which object it is, for telling folders apart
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

// What `path` is, read without following a link; a folder is never a mount
// point here (there is no parent to compare with). Error: "read".
[[nodiscard]] std::expected<Entry, Error> entry_of(const fs::path& path);

// Bytes in the regular files of a tree, links and other mounts not counted; a
// file answers its size, a link, anything unreadable and a missing path 0.
[[nodiscard]] std::uint64_t tree_size(const fs::path& path, const WalkLimits& limits = {});

// Removes a file, a link (as a link, its target untouched) or a folder with
// everything in it, never crossing into another mount (a mount point below it
// fails as busy and its contents stay). Goes on past a failure and answers
// the first one, action "remove" and the inner path that failed. A missing
// path is removed already.
[[nodiscard]] std::expected<void, Error> remove_tree(const fs::path& path);

// Copies one regular file, never through a link at either end, replacing a
// file at `to`. Errors: "copy" with the source path for what happens to the
// source or the data, "copy" with the target path when it cannot be created.
[[nodiscard]] std::expected<std::uint64_t, Error> copy_file(const fs::path& from, const fs::path& to);

struct CopyRules {
  WalkLimits limits;
  // Which entries of the source to take; a folder left out is not entered.
  // Empty: every file and folder. Links and other entries are never copied.
  std::function<bool(const Entry&)> take;
};

// Copies the files and folders of `from` into `to` (created as needed), the
// new tree never copied into itself when `to` lies inside `from`. The first
// failure ends the copy: "create" with the folder's path, or copy_file's.
// Answers the number of files copied.
[[nodiscard]] std::expected<std::uint64_t, Error> copy_tree(const fs::path& from, const fs::path& to,
                                                            const CopyRules& rules = {});

}  // namespace platform
