#pragma once
// What an earlier self-update left beside the launcher.

#include <filesystem>

namespace update {

// Removes what an earlier self-update left in `update` beside the launcher:
// the folders `old` and `stage`, every entry whose extension is exactly
// "part", then `update` itself when it is empty. Release packages only; every
// failure is ignored.
void clean_update_leftovers(const std::filesystem::path& launcher);

}  // namespace update
