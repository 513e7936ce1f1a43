// Command bodies of the launcher core: settings, layout, folders, language
// packs, openers, report, restart and pickers.

#include "app/handlers.h"
#include "core/config.h"
#include "desktop/openers.h"
#include "locales/locales.h"
#include "platform/path.h"
#include "play/report.h"
#include "setup/folders.h"

namespace app {

using core::GameFolder;

Result<json> handle_get_config(App& app, const Args&) { return json(app.config()); }

Result<json> handle_save_config(App& app, const Args& args) {
  // core::save_config checks the four folder settings before it writes, so a text that cannot
  // become a path leaves launcher.json as it was.
  return answer(core::save_config(app.places, args.record<core::Config>("config")));
}

Result<json> handle_get_overview(App& app, const Args&) {
  // The launcher folder comes from the fixed places, but app.config() is asked anew for each
  // overview.
  return json(core::get_overview(app.places.launcher, app.config()));
}

Result<json> handle_start_page(App&, const Args&) { return answer_value(core::start_page()); }

Result<json> handle_get_folders(App& app, const Args&, const Layout& layout) {
  // The probe itself is passed, not a figure, so setup::folders_view decides which paths are
  // measured.
  return json(setup::folders_view(layout, app.services.free_space));
}

// The handler takes no resolved layout, so a layout that does not resolve does not stop the
// command here.
Result<json> handle_set_folder(App& app, const Args& args) {
  return answer(setup::set_folder(app.places, args.text("which"), args.path("path"), app.services.free_space));
}

Result<json> handle_list_locales(App& app, const Args&) {
  // Listing and handle_read_locale derive the folder in the same way, so a listed code is looked
  // up where it was found.
  return json(locales::list_locales(locales::locales_dir(app.places.launcher)));
}

Result<json> handle_read_locale(App& app, const Args& args) {
  return answer(locales::read_locale(locales::locales_dir(app.places.launcher), args.text("code")));
}

Result<json> handle_open_game_dir(App& app, const Args&, const Layout& layout) {
  // This handler and the three below differ only in the GameFolder value, which selects the folder
  // of the layout to open.
  return answer(desktop::open_game_folder(layout, GameFolder::Game, app.services.opener));
}
Result<json> handle_open_mods_dir(App& app, const Args&, const Layout& layout) {
  return answer(desktop::open_game_folder(layout, GameFolder::Mods, app.services.opener));
}
Result<json> handle_open_reports_dir(App& app, const Args&, const Layout& layout) {
  return answer(desktop::open_game_folder(layout, GameFolder::Reports, app.services.opener));
}
Result<json> handle_open_backups_dir(App& app, const Args&, const Layout& layout) {
  return answer(desktop::open_game_folder(layout, GameFolder::Backups, app.services.opener));
}

Result<json> handle_open_setup_log(App& app, const Args&, const Layout& layout) {
  return answer(desktop::open_setup_log(layout, app.services.opener));
}

Result<json> handle_open_game_file(App& app, const Args& args) {
  // app.layout() is handed over as an unresolved result, so desktop::open_game_file deals with a
  // layout error itself.
  return answer(desktop::open_game_file(app.layout(), args.text("name"), app.services.opener));
}

Result<json> handle_start_report(App&, const Args&, const Layout& layout) {
  // A path is no JSON value of its own, so the reports folder is answered as UTF-8 text.
  return answer(play::start_report(layout, play::game_launch_command()),
                [](const fs::path& reports) { return platform::to_utf8(reports); });
}

Result<json> handle_restart_launcher(App& app, const Args&) {
  return answer(desktop::restart_launcher(app.window, app.places.launcher));
}

Result<json> handle_pick_folder(App& app, const Args& args) {
  // The start folder is optional; when the argument is missing, the picker is given none.
  return answer_value(desktop::pick_folder(app.window, args.text("title"), args.optional_path("start")));
}

Result<json> handle_pick_nup(App& app, const Args& args) {
  return answer_value(desktop::pick_nup(app.window, args.optional_path("start")));
}

Result<json> handle_pick_setting_file(App& app, const Args& args) {
  // This picker goes through answer, as core::save_config's Result does, while the two above use
  // answer_value.
  return answer(
      desktop::pick_setting_file(app.window, args.text("title"), args.text("kind"), args.optional_path("start")));
}

}  // namespace app
