#pragma once
// What an earlier self-update left beside the launcher.

#include <filesystem>
#include <optional>
#include <string>

namespace update {

// Removes what an earlier self-update left in `update` beside the launcher:
// the folders `old` and `stage`, every entry whose extension is exactly
// "part", then `update` itself when it is empty. Release packages only; every
// failure is ignored. While the backup's keep marker exists (an update that
// could not be undone completely), `old` stays, and the answer is the line
// start-up prints on standard error to say so.
[[nodiscard]] std::optional<std::string> clean_update_leftovers(const std::filesystem::path& launcher);

}  // namespace update
