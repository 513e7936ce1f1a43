#pragma once
// Build leftovers by group: what a build and some play leave behind, how
// large it is, and its removal. The game's data folders are protected, and
// nothing here follows a link or enters a mount point (see platform/tree.h).

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/layout.h"
#include "platform/result.h"

namespace setup {

namespace fs = std::filesystem;

// One listed group.
struct CleanItem {
  std::string id;
  std::string path;  // the existing paths for display, one per line
  std::uint64_t bytes = 0;
  std::optional<std::string> blocked;  // why the group may not be removed
  // The same paths as they are on disk: a name may hold a line feed or bytes
  // that are not UTF-8, so the display text is never split back into paths.
  std::vector<fs::path> paths;
};
void to_json(nlohmann::ordered_json& j, const CleanItem& item);

inline constexpr std::string_view TEXT_DATA_READ_HERE = "the game's data is read from this folder";
inline constexpr std::string_view TEXT_IMPORT_WRITING = "a .nup import is writing into this folder";

struct CleanRoots {
  fs::path game;
  std::optional<fs::path> build;  // `qm4/build/301` in a checkout's repository
  fs::path unpack;
  std::vector<fs::path> protected_paths;  // canonical folders the game's data is read from
  // What removing the unpack folder may never delete: core::folders_never_cleared.
  std::vector<fs::path> kept;
};

// The roots of the command's layout.
CleanRoots clean_roots(const core::Layout& layout);

// Lists the groups. "nup" is blocked when removing it would delete one of
// the kept folders, when the game's data is read from it, or while an import
// runs (`import_running`). A group is blocked when one of its paths lies
// behind a link or a mount point below the game folder (or the checkout's
// build folder): removing it would reach what the link leads to.
std::vector<CleanItem> scan_clean_groups(const CleanRoots& roots, bool import_running);

// Scans afresh and removes the paths of the chosen groups (unknown ids are
// ignored); answers the bytes freed, or every failure, one per line. The
// caller keeps imports out while "nup" is removed.
Result<std::uint64_t> clean_run(const CleanRoots& roots, const std::vector<std::string>& ids, bool import_running);

}  // namespace setup
