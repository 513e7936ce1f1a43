/*
 * Describes the game and unpack folders for the setup view and stores a new choice for either.
 * set_folder loads the settings afresh, checks the path, saves, and resolves a new layout from the
 * saved settings, so the view it returns from folders_view shows the changed state.
 */
#include "setup/folders.h"

#include "core/layout.h"
#include "core/text.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace setup {

using namespace core;

namespace {

// A folder path with nothing after its root: "/", "//", "/./".
bool is_root(const fs::path& path) {
  // relative_path drops the root, so "/./" leaves only "." and counts as a root, while "/games"
  // does not.
  for (const auto& part : path.relative_path())
    if (!part.empty() && part != ".") return false;
  return true;
}

}  // namespace

void to_json(json& j, const FolderInfo& f) {
  j = json::object();
  j["path"] = f.path;
  j["is_default"] = f.is_default;
  // Null marks unknown free space, which a reader must tell apart from 0 bytes.
  j["free"] = f.free ? json(*f.free) : json(nullptr);
  j["need"] = f.need;
}

void to_json(json& j, const Folders& f) {
  j = json::object();
  j["game"] = f.game;
  j["unpack"] = f.unpack;
  j["built"] = f.built;
}

Folders folders_view(const Layout& layout, const platform::FreeSpaceProbe& free_space) {
  const Config& config = layout.config;
  const fs::path unpack = nup_unpack_dir(layout);
  const bool built = is_file(game_executable(layout));

  Folders view;
  view.game = {display_path(layout.game), !setting_is_set(config.game_dir), free_space(layout.game),
               built ? 0 : GAME_NEED_BYTES};
  // The need falls from 35 GiB to 0 once the marker file exists in the unpack folder.
  view.unpack = {display_path(unpack), !setting_is_set(config.unpack_dir), free_space(unpack),
                 is_file(unpack / ".nup_done") ? 0 : UNPACK_NEED_BYTES};
  view.built = built;
  return view;
}

Result<Folders> set_folder(const core::Places& places, std::string_view which, const fs::path& path,
                           const platform::FreeSpaceProbe& free_space) {
  Config config = load_config(places);
  const std::string chosen(trim_setting(platform::to_utf8(path)));
  // Blank text skips the checks and is stored as it is, which brings the default folder back.
  if (!chosen.empty()) {
    auto folder = platform::path_from_text(chosen);
    if (!folder) return std::unexpected(folder.error());
    if (!folder->is_absolute()) return fail("Choose a full folder path.");
    if (which == "game" && is_root(*folder))
      return fail("Choose a folder, not the root of a drive (for example D:/Games/QM4).");
  }
  // An unknown name returns before save_config, so the stored settings stay untouched.
  if (which == "unpack")
    config.unpack_dir = chosen;
  else if (which == "game")
    config.game_dir = chosen;
  else
    return fail("unknown folder");
  if (auto saved = save_config(places, config); !saved) return std::unexpected(saved.error());
  // Without a repository the choice is stored, yet the view still fails.
  auto layout = resolve_layout(places.launcher, config);
  if (!layout) return std::unexpected(layout.error());
  return folders_view(*layout, free_space);
}

}  // namespace setup
