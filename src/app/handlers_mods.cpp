// Command bodies of the mods screen: the library view, saving the player's
// mod state, adding a mod folder and opening one.

#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "desktop/openers.h"
#include "mods/folders.h"
#include "mods/scan.h"
#include "mods/state_files.h"

namespace app {

namespace {
// The module ids of the command's game folder; the layout's failure answers unchanged.
Result<mods::ModuleIds> module_ids(App& app) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  return mods::load_module_ids(*layout, app.busy().game_running);
}

Result<json> answer(const Result<mods::ModsView>& view) {
  if (!view) return std::unexpected(view.error());
  return mods::serialize_mods_view(*view);
}
}  // namespace

Result<json> handle_list_mods(App& app, const Args&) {
  auto ids = module_ids(app);
  if (!ids) return std::unexpected(ids.error());
  return mods::serialize_mods_view(mods::scan_mods(ids->root, *ids, ids->game_running));
}

Result<json> handle_save_mods_state(App& app, const Args& args) {
  auto ids = module_ids(app);
  if (!ids) return std::unexpected(ids.error());
  return answer(mods::save_mods_state(*ids, args.record<mods::SaveModsStateInput>("input")));
}

Result<json> handle_install_mod_folder(App& app, const Args& args) {
  auto ids = module_ids(app);
  if (!ids) return std::unexpected(ids.error());
  return answer(mods::install_mod_folder(*ids, args.text("sourcePath")));
}

Result<json> handle_open_mod_folder(App& app, const Args& args) {
  auto opened = mods::open_mod_folder(app.layout(), args.text("name"), desktop::open_in_explorer);
  if (!opened) return std::unexpected(opened.error());
  return json(nullptr);
}

}  // namespace app
