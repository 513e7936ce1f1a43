#pragma once
// File-system helpers the rest of the launcher uses instead of raw system calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/result.h"

namespace platform {

namespace fs = std::filesystem;

// Creates the target's folder, writes `bytes` to a new temporary file beside
// the target ("<target>.tmp." and 12 letters or digits, created exclusively and
// never through a link), fsyncs it, renames it over the target and fsyncs the
// folder. Leftovers of earlier writes of the same target (files of that
// pattern, and the fixed "<target>.tmp" of earlier versions) are removed
// first; folders are never touched. A failed write removes its temporary file.
// Errors: "cannot create {}: {}", "cannot write {}: {}" (the temporary path),
// "cannot replace {}: {}" with the platform's own path text.
Result<void> write_file_atomic(const fs::path& target, std::string_view bytes);

// A fresh file for writing beside `target`, to take its place by a rename:
// "<target>.tmp." and twelve letters or digits, created exclusively and never
// through a link, with the permission bits `mode` (the umask not applied).
// Action "create".
Outcome<File> create_temp_beside(const fs::path& target, unsigned mode);

// Tests only: `suffix` answers the twelve characters of each next temporary
// name (of write_file_atomic and create_temp_beside) in place of random ones,
// so a test can plant something at the very name a write will try. An empty
// function restores the random names.
void set_temp_suffixes_for_tests(std::function<std::string()> suffix);

// Reads a whole (small) file; only a regular file is read (as
// File::open_read). Error: "cannot read {}: {}".
Outcome<std::string> read_file(const fs::path& path);
// At most the first `max_bytes` of a file (fewer when it is shorter). Error as read_file.
Outcome<std::string> read_file_head(const fs::path& path, std::size_t max_bytes);
// A whole file of at most `max_bytes` (below SIZE_MAX): a larger one is
// refused before anything is read, with the detail "the file is larger than
// 16 MiB" ("... than N bytes" for a cap that is no whole number of MiB).
// Other errors as read_file.
Outcome<std::string> read_file_at_most(const fs::path& path, std::size_t max_bytes);

// Bytes free for the caller at `path` or its nearest existing ancestor;
// nothing when it cannot be read.
std::optional<std::uint64_t> free_space(const fs::path& path);

// Where the checks that depend on free space read it: free_space (the disk's
// figures), unless a test answers figures of its own so that they decide
// alike on every machine.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const fs::path&)>;

// A symbolic link (the counterpart of a reparse point), tested without following.
bool is_link(const fs::path& path);

// The running executable's path; nothing when it cannot be read.
std::optional<fs::path> executable_path();

// The per-user configuration folder: $XDG_CONFIG_HOME (when absolute), else
// $HOME/.config, joined with `app_id`. Nothing when neither can be found.
std::optional<fs::path> config_dir(std::string_view app_id);

// The user's home folder ($HOME here); nothing when it is not set.
std::optional<fs::path> home_folder();

// Environment variable or nothing (unset). An empty value is returned as "".
std::optional<std::string> env_var(const char* name);

// Unlinks a directory entry as a file: never removes a folder.
Result<void> unlink_file(const fs::path& path);

// Number of logical processors; nothing when unknown.
std::optional<unsigned> logical_cpus();

}  // namespace platform
