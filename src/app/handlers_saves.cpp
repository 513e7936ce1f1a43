// Command bodies of the saves view: listing, backups, restore, import.

#include "app/busy.h"
#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "desktop/openers.h"
#include "play/saves.h"
#include "setup/dump.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

namespace {

// The save folder and the game folder of the current settings and layout.
Result<play::SaveFolders> save_folders() {
  const fs::path launcher = launcher_dir();
  const Config config = load_config();
  auto repo = repo_dir_or_error(launcher, config.repo_dir);
  if (!repo) return std::unexpected(repo.error());
  const fs::path game = game_dir_or_default(launcher, config.game_dir, *repo);
  const bool release = release_tools_dir(launcher).has_value();
  return play::SaveFolders{play::save_dir(release, game, *repo), game};
}

}  // namespace

Result<json> handle_saves_overview(App&, const Args&) {
  auto folders = save_folders();
  if (!folders) return std::unexpected(folders.error());
  return json(play::saves_overview(*folders));
}

Result<json> handle_backup_saves(App& app, const Args&) {
  if (auto busy = busy_reason(app)) return std::unexpected(*busy);
  auto folders = save_folders();
  if (!folders) return std::unexpected(folders.error());
  auto id = play::backup_saves(*folders, play::now_unix_secs());
  if (!id) return std::unexpected(id.error());
  return json(*id);
}

Result<json> handle_restore_saves(App& app, const Args& args) {
  if (auto busy = busy_reason(app)) return std::unexpected(*busy);
  auto folders = save_folders();
  if (!folders) return std::unexpected(folders.error());
  auto safety = play::restore_saves(*folders, args.text("id"), play::now_unix_secs());
  if (!safety) return std::unexpected(safety.error());
  return *safety ? json(**safety) : json(nullptr);
}

Result<json> handle_delete_save_backup(App& app, const Args& args) {
  if (auto busy = busy_reason(app)) return std::unexpected(*busy);
  auto folders = save_folders();
  if (!folders) return std::unexpected(folders.error());
  auto deleted = play::delete_save_backup(*folders, args.text("id"));
  if (!deleted) return std::unexpected(deleted.error());
  return json(nullptr);
}

Result<json> handle_import_saves(App&, const Args& args) {
  const fs::path launcher = launcher_dir();
  auto context = setup::load_build_context(launcher, load_config());
  if (!context) return std::unexpected(context.error());
  const bool release = release_tools_dir(launcher).has_value();
  const play::SaveFolders folders{play::save_dir(release, context->game, context->repo), context->game};
  auto summary = play::import_saves(folders, args.path("path").native(), play::now_unix_secs());
  if (!summary) return std::unexpected(summary.error());
  return json(*summary);
}

Result<json> handle_open_saves_dir(App&, const Args&) {
  auto folders = save_folders();
  if (!folders) return std::unexpected(folders.error());
  auto target = play::saves_folder_to_open(folders->save);
  if (!target) return std::unexpected(target.error());
  if (auto opened = desktop::open_in_explorer(*target); !opened) return std::unexpected(opened.error());
  return json(nullptr);
}

}  // namespace app
