#pragma once
// The player's saves: listing, time-stamped backups of the whole save folder,
// restore (after a safety backup), deletion of backups and the import of loose
// ".sav" files. Links are never followed, listed, copied or deleted through
// here, and a mount point counts as a link (see platform/tree.h), so a backup
// or a removal never leaves the save tree.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/layout.h"
#include "platform/result.h"

namespace play {

namespace fs = std::filesystem;

struct SaveFile {
  std::string rel;  // below the listed folder, "/" between components
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // seconds since 1970; 0 when unknown or earlier
};
void to_json(nlohmann::ordered_json& j, const SaveFile& f);

struct BackupInfo {
  std::string id;
  std::uint64_t created = 0;  // last-write time of the backup folder itself
  std::uint64_t files = 0;
  std::uint64_t size = 0;
};
void to_json(nlohmann::ordered_json& j, const BackupInfo& b);

struct SavesOverview {
  std::string save_dir;
  std::string backup_dir;
  std::vector<SaveFile> files;
  std::vector<BackupInfo> backups;  // newest id first
};
void to_json(nlohmann::ordered_json& j, const SavesOverview& o);

// Files are listed in the save folder and up to this many folder levels below it.
inline constexpr int SAVE_LIST_DEPTH = 6;
// The import searches its source and this many folder levels below it.
inline constexpr int IMPORT_DEPTH = 4;
// A backup id: 1 to this many ASCII letters, digits and "-".
inline constexpr std::size_t BACKUP_NAME_MAX = 64;
// Where the import puts files when the game has made no account folder yet.
inline constexpr std::string_view DEFAULT_ACCOUNT = "0100000000000000635232534e344d51";

inline constexpr std::string_view TEXT_NO_SAVES = "There are no saves to back up yet.";
inline constexpr std::string_view TEXT_NOT_BACKUP_NAME = "That is not a backup name.";
// A restore refuses to write through a folder of the save folder ("/" between
// the components of its path there) that is a link or a mount point.
inline constexpr std::string_view TEXT_FOLDER_IS_LINK = "The save folder's {} folder is a link; restore it by hand.";

// The save folder: `save` in the game folder (release package) or
// `work/save-qm4qr` in the repository (checkout).
fs::path save_dir(bool release, const fs::path& game, const fs::path& repo);
// `save-backups` in the game folder, in both layouts.
fs::path backup_dir(const fs::path& game);

bool is_backup_name(std::string_view id);
// YYYYMMDD-hhmmss in UTC; a time before 1970 counts as 1970-01-01 00:00:00.
std::string backup_stamp(std::int64_t unix_secs);
std::uint64_t mtime_unix_secs(const fs::path& path);

// Regular files of a folder and of its sub-folders up to SAVE_LIST_DEPTH
// levels, without ".meta" files and anything under a ".work." name, sorted by
// `rel` in byte order. Unreadable folders and entries are left out.
std::vector<SaveFile> list_save_files(const fs::path& folder);
// The valid backups of a backup folder, in byte order of their ids.
std::vector<BackupInfo> list_backups(const fs::path& backup_folder);

// Copies a tree (no depth limit: links are never followed) without ".work."
// names; only regular files. Nor are links followed in the target below `to`:
// a link or a mount point where a folder goes fails as "cannot create".
// Answers the number of files copied.
// Errors: "cannot create {}: {}", "cannot read {}: {}", "cannot copy {}: {}".
Result<std::uint64_t> copy_save_tree(const fs::path& from, const fs::path& to);

// Copies the save folder into a new backup `<stamp>[-label][-n]` of the game
// folder; `now` is the clock reading in seconds since 1970. Refuses with
// TEXT_NO_SAVES when nothing is listed; a failed copy leaves no folder behind.
Result<std::string> make_save_backup(const fs::path& save, const fs::path& game, std::string_view label,
                                     std::int64_t now);

// The folders the commands work on.
struct SaveFolders {
  fs::path save;
  fs::path game;
};
// The save folder (save_dir) and the game folder of a command's layout.
SaveFolders save_folders(const core::Layout& layout);

SavesOverview saves_overview(const SaveFolders& folders);
Result<std::string> backup_saves(const SaveFolders& folders, std::int64_t now);
// Answers the safety backup's id, or nothing when there was nothing to keep.
// Refuses (TEXT_FOLDER_IS_LINK) before anything changes when a folder the
// backup would be copied into is a link or a mount point.
Result<std::optional<std::string>> restore_saves(const SaveFolders& folders, std::string_view id, std::int64_t now);
Result<void> delete_save_backup(const SaveFolders& folders, std::string_view id);
// Copies the ".sav" files found under `path` into the game's account folder
// (`save/account` in `game`, in both layouts); answers a summary sentence.
// When that folder lies in `save` and a file would be replaced, the save
// folder is backed up first ("before-import"), the target folder included
// when it is reached through a link.
Result<std::string> import_saves(const SaveFolders& folders, std::string_view path, std::int64_t now);
// The command's import: refused until the game files are chosen (with the
// setup's text), then import_saves into the layout's save folders.
Result<std::string> import_saves_into(const core::Layout& layout, const fs::path& path, std::int64_t now);
// The folder `open_saves_dir` shows, created when missing. Error: the system's text.
Result<fs::path> saves_folder_to_open(const fs::path& save);

// The system clock in seconds since 1970.
std::int64_t now_unix_secs();

}  // namespace play
