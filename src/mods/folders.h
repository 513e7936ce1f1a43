#pragma once
// Mod folders the player brings and opens: copying a folder into the mods
// folder as a new mod, and showing one mod's folder on the desktop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/layout.h"
#include "mods/scan.h"
#include "platform/fs.h"
#include "platform/result.h"
#include "platform/tree.h"

namespace mods {

// A copy of a mod tree ends when it meets this many entries.
inline constexpr std::uint64_t MOD_COPY_ENTRY_CAP = 4'000'000;

// Links are followed, so a small tree can copy to any size: the copy counts
// the bytes of every file before writing it and ends before they pass what
// `room` allows.
struct CopyRoom {
  std::uint64_t bytes = UINT64_MAX;
  std::string refusal;  // the copy's error when a file would pass `bytes`
};

// No real mod comes near this; it bounds a copy where free space is unknown.
inline constexpr std::uint64_t MOD_COPY_BYTE_CAP = 64ull << 30;

// Copies the tree `from` into `to` (created with its parents), following
// links. Only folders and regular files are copied. A folder in `forbidden`,
// or one that a link leads back to while it is being copied, ends the copy
// with an error; so does the first failure, and a file that would take the
// bytes copied past `room`. The caller removes the partial copy.
Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to, const std::set<platform::FileId>& forbidden,
                                const CopyRoom& room = {});

// Copies the folder `source_text` (trimmed) into the mods folder of the game
// folder `ids.root` under its own name, then scans. A failed copy leaves no
// partial folder behind. The copy takes at most what the disk had free there
// when it started (each file counted before it is written) and at most
// MOD_COPY_BYTE_CAP: "Not enough disk space to copy {source}: only {} MiB is
// free in {mods folder}." or "cannot copy {source}: it holds more than 64 GiB".
// The free space is read through `free_space`.
Result<ModsView> install_mod_folder(const ModuleIds& ids, std::string_view source_text,
                                    const LeftOutSink& left_out = report_left_out,
                                    const platform::FreeSpaceProbe& free_space = platform::free_space);

// Opens the mod folder `name` with `open`. The name is checked before the
// layout's own failure.
using FolderOpener = std::function<Result<void>(const fs::path&)>;
Result<void> open_mod_folder(const Result<core::Layout>& layout, std::string_view name, const FolderOpener& open);

}  // namespace mods
