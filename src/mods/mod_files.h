#pragma once
// Where a mod keeps its files and how the mod readers read them. Every file
// of a mod or of the mods folder is read on the thread that answers the page,
// so each read is capped, and a file that cannot be read counts as absent.

#include <array>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mods {

namespace fs = std::filesystem;

// The game's title id, which names some folders inside a mod.
inline constexpr std::string_view TITLE_ID = "0100F1E2D3C4B000";

// `leaf` in the mod, then `leaf` in its three title-id folders, in the order
// they are searched.
std::array<fs::path, 4> title_paths(const fs::path& mod, std::string_view leaf);

// One far larger than any real file of its kind is refused unread. An IPS
// file may cover a whole module, so it gets more room, and is read in a
// stream (text patches are read whole, within the text cap).
inline constexpr std::size_t MOD_FILE_CAP = 16u << 20;
inline constexpr std::size_t PATCH_FILE_CAP = 64u << 20;

// A whole regular file of at most `max_bytes`; the error is the system's text
// alone, or "the file is larger than 16 MiB".
Result<std::string> read_whole_file(const fs::path& path, std::size_t max_bytes = MOD_FILE_CAP);

// Existence test that follows links; an error counts as "no".
bool is_dir(const fs::path& path);

// The entries of a folder that are files (links followed), sorted by name.
std::vector<fs::path> files_in(const fs::path& folder);

// Whether this is the first time a mod's reader meets the file: its canonical
// path, else the path as found, is remembered in `seen`.
bool first_visit(std::set<fs::path>& seen, const fs::path& file);

// A file's name as text; empty when it is not valid UTF-8.
std::string name_text(const fs::path& file);
// The part of a file's name after its last dot, ASCII letters lowered; empty
// without a dot.
std::string extension_lower(const fs::path& file);
// A file's name up to its last dot.
std::string stem_of(const fs::path& file);

}  // namespace mods
