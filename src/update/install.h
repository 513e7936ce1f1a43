#pragma once
// Putting an unpacked release package in place over the launcher folder, all
// or nothing, and telling afterwards whether the game must be built again.
//
// Every file the install replaces or removes is first moved into the backup
// folder (`update/old`), each step is written to a journal, and a failure
// walks the journal backwards. Files in use are the main danger (the game or
// another program holding a file open), so each rename is retried for a few
// seconds while the system refuses access.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/result.h"

namespace update {

namespace fs = std::filesystem;

// The two things the install does to files that tests replace: the rename
// (to refuse access a number of times, or fail in the middle of an install or
// its rollback) and the wait between attempts.
struct FileOps {
  std::function<std::error_code(const fs::path& from, const fs::path& to)> rename;
  std::function<void(std::chrono::milliseconds)> sleep;
};
// The system's rename and a real wait.
FileOps system_file_ops();

// The waits between the attempts of a refused rename: six attempts over
// about 3.1 seconds in all.
inline constexpr std::array<std::chrono::milliseconds, 5> RENAME_RETRY_WAITS{
    std::chrono::milliseconds(100), std::chrono::milliseconds(200), std::chrono::milliseconds(400),
    std::chrono::milliseconds(800), std::chrono::milliseconds(1600)};

// Renames `from` to `to`, replacing `to`; retries after each wait of
// RENAME_RETRY_WAITS while access is denied. Answers the last attempt's
// error, or nothing on success.
[[nodiscard]] std::error_code rename_with_retry(const fs::path& from, const fs::path& to, const FileOps& ops);

// Every entry below `folder` that is not a folder, as paths relative to it,
// sorted component by component. Links of any kind are entries and never
// followed; folders and entries that cannot be read are skipped.
std::vector<fs::path> list_files(const fs::path& folder);

// The message of an install that a second, unfinished one would otherwise
// wipe out: the backup still holds files a rollback could not put back.
inline constexpr const char* BACKUP_KEPT =
    "A previous update could not be undone completely; its old files are kept in {}. Restore them or remove that "
    "folder first.";

// Installs the package root `package` over `launcher`, with `backup` for every
// replaced and every obsolete file (only the folders the package brings are
// cleaned, never its `locales`; existing language files are kept). The
// install's every step is planned first; the plan is written (synced) into a
// marker beside the backup (core::backup_keep_marker) before the first file
// moves, and the marker is removed after a finished install or a complete
// rollback, so a crash or a failed rollback never loses the only copy of the
// old files and can be undone later. A marker whose backup folder is gone is
// dropped; one beside a backup refuses with BACKUP_KEPT.
// On failure the launcher folder is as before as far as the rollback's own
// renames succeed; the message then ends with " Nothing was changed.", or
// says how many files could not be put back.
Result<void> install_release(const fs::path& launcher, const fs::path& package, const fs::path& backup,
                             const FileOps& ops = system_file_ops());

// Start-up's half of the install: an install cut short (the process killed,
// the machine off) or a rollback that failed is undone from the plan in the
// marker, so the launcher folder holds the old release whole again, and the
// marker goes. A marker whose backup folder is gone is dropped. The marker
// stays, with the backup, while files could not be put back or when it holds
// no plan (an older launcher's); the leftovers' clean-up then says so.
void finish_interrupted_install(const fs::path& launcher, const fs::path& backup,
                                const FileOps& ops = system_file_ops());

// Whether the game must be built again after an update: yes, no or
// undecided, and why (empty when there is nothing to say).
struct RebuildDecision {
  std::optional<bool> rebuild;
  std::string reason;
  bool operator==(const RebuildDecision&) const = default;
};

// Compares the `qm4` folder (hook tables and stub sources) that the last
// install moved to `update/old` with the launcher folder's. Never fails.
RebuildDecision check_rebuild(const fs::path& launcher, const fs::path& game);

}  // namespace update
