// Command bodies of the mods screen: the library view, saving the player's
// mod state, adding a mod folder and opening one.

#include "app/handlers.h"
#include "desktop/openers.h"
#include "mods/folders.h"
#include "mods/scan.h"
#include "mods/state_files.h"

namespace app {

namespace {
// Asks app.busy() anew for each command, so the ids carry whether the game was running when that
// command asked.
mods::ModuleIds module_ids(const App& app, const Layout& layout) {
  return mods::load_module_ids(layout, app.busy().game_running);
}
}  // namespace

Result<json> handle_list_mods(App& app, const Args&, const Layout& layout) {
  // One load supplies the root, the ids and the running flag, so the three arguments of the scan
  // agree with each other.
  const auto ids = module_ids(app, layout);
  return mods::serialize_mods_view(mods::scan_mods(ids.root, ids, ids.game_running));
}

Result<json> handle_save_mods_state(App& app, const Args& args, const Layout& layout) {
  // On success the second argument turns the result into the same view that handle_list_mods
  // answers.
  return answer(mods::save_mods_state(module_ids(app, layout), args.record<mods::SaveModsStateInput>("input")),
                mods::serialize_mods_view);
}

Result<json> handle_install_mod_folder(App& app, const Args& args, const Layout& layout) {
  // The free-space probe is passed as a function, so mods::install_mod_folder decides which path
  // is measured and when.
  return answer(mods::install_mod_folder(module_ids(app, layout), args.text("sourcePath"), mods::report_left_out,
                                         app.services.free_space),
                mods::serialize_mods_view);
}

Result<json> handle_open_mod_folder(App& app, const Args& args) {
  // The folder is named by text only; the callback receives a path from mods::open_mod_folder and
  // hands it to the configured opener.
  return answer(mods::open_mod_folder(app.layout(), args.text("name"), [&app](const fs::path& folder) {
    return desktop::open_in_explorer(folder, app.services.opener);
  }));
}

}  // namespace app
