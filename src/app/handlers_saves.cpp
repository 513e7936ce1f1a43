// Command bodies of the saves view: listing, backups, restore, import.

#include "app/busy.h"
#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "desktop/openers.h"
#include "play/saves.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

namespace {

// The save folder and the game folder of the command's layout.
Result<play::SaveFolders> save_folders(const App& app) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  return play::save_folders(*layout);
}

}  // namespace

Result<json> handle_saves_overview(App& app, const Args&) {
  auto folders = save_folders(app);
  if (!folders) return std::unexpected(folders.error());
  return json(play::saves_overview(*folders));
}

Result<json> handle_backup_saves(App& app, const Args&) {
  if (auto busy = busy_reason(app)) return std::unexpected(*busy);
  auto folders = save_folders(app);
  if (!folders) return std::unexpected(folders.error());
  auto id = play::backup_saves(*folders, play::now_unix_secs());
  if (!id) return std::unexpected(id.error());
  return json(*id);
}

Result<json> handle_restore_saves(App& app, const Args& args) {
  if (auto busy = busy_reason(app)) return std::unexpected(*busy);
  auto folders = save_folders(app);
  if (!folders) return std::unexpected(folders.error());
  auto safety = play::restore_saves(*folders, args.text("id"), play::now_unix_secs());
  if (!safety) return std::unexpected(safety.error());
  return *safety ? json(**safety) : json(nullptr);
}

Result<json> handle_delete_save_backup(App& app, const Args& args) {
  if (auto busy = busy_reason(app)) return std::unexpected(*busy);
  auto folders = save_folders(app);
  if (!folders) return std::unexpected(folders.error());
  auto deleted = play::delete_save_backup(*folders, args.text("id"));
  if (!deleted) return std::unexpected(deleted.error());
  return json(nullptr);
}

Result<json> handle_import_saves(App& app, const Args& args) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  auto summary = play::import_saves_into(*layout, args.path("path").native(), play::now_unix_secs());
  if (!summary) return std::unexpected(summary.error());
  return json(*summary);
}

Result<json> handle_open_saves_dir(App& app, const Args&) {
  auto folders = save_folders(app);
  if (!folders) return std::unexpected(folders.error());
  auto target = play::saves_folder_to_open(folders->save);
  if (!target) return std::unexpected(target.error());
  if (auto opened = desktop::open_in_explorer(*target); !opened) return std::unexpected(opened.error());
  return json(nullptr);
}

}  // namespace app
