// Command bodies of the launcher core: settings, layout, folders, language
// packs, openers, report, restart and pickers.

#include "app/busy.h"
#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "desktop/openers.h"
#include "locales/locales.h"
#include "play/report.h"
#include "setup/folders.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

namespace {
Result<json> answer(Result<void> done) {
  if (!done) return std::unexpected(done.error());
  return json(nullptr);
}

Result<json> open_folder(const App& app, GameFolder which) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  return answer(desktop::open_game_folder(*layout, which));
}
}  // namespace

Result<json> handle_get_config(App& app, const Args&) { return json(app.config()); }

Result<json> handle_save_config(App& app, const Args& args) {
  return answer(save_config(app.places, args.record<Config>("config")));
}

Result<json> handle_get_overview(App& app, const Args&) {
  return json(get_overview(app.places.launcher, app.config()));
}

Result<json> handle_start_page(App&, const Args&) {
  auto page = start_page();
  return page ? json(*page) : json(nullptr);
}

Result<json> handle_get_folders(App& app, const Args&) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  return json(setup::folders_view(*layout));
}

Result<json> handle_set_folder(App& app, const Args& args) {
  if (auto busy = busy_reason(app)) return fail_text(*busy);
  auto view = setup::set_folder(app.places, args.text("which"), args.path("path").native());
  if (!view) return std::unexpected(view.error());
  return json(*view);
}

Result<json> handle_list_locales(App& app, const Args&) {
  return json(locales::list_locales(locales::locales_dir(app.places.launcher)));
}

Result<json> handle_read_locale(App& app, const Args& args) {
  auto pack = locales::read_locale(locales::locales_dir(app.places.launcher), args.text("code"));
  if (!pack) return std::unexpected(pack.error());
  return json(*pack);
}

Result<json> handle_open_game_dir(App& app, const Args&) { return open_folder(app, GameFolder::Game); }
Result<json> handle_open_mods_dir(App& app, const Args&) { return open_folder(app, GameFolder::Mods); }
Result<json> handle_open_reports_dir(App& app, const Args&) { return open_folder(app, GameFolder::Reports); }
Result<json> handle_open_backups_dir(App& app, const Args&) { return open_folder(app, GameFolder::Backups); }

Result<json> handle_open_setup_log(App& app, const Args&) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  return answer(desktop::open_setup_log(*layout));
}

Result<json> handle_open_game_file(App& app, const Args& args) {
  return answer(desktop::open_game_file(app.layout(), args.text("name")));
}

Result<json> handle_start_report(App& app, const Args&) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  auto reports = play::start_report(*layout, play::game_launch_command());
  if (!reports) return std::unexpected(reports.error());
  return json(reports->string());
}

Result<json> handle_restart_launcher(App& app, const Args&) {
  return answer(desktop::restart_launcher(app.window, app.places.launcher));
}

Result<json> handle_pick_folder(App& app, const Args& args) {
  auto chosen = desktop::pick_folder(app.window, args.text("title"), args.optional_path("start"));
  return chosen ? json(*chosen) : json(nullptr);
}

Result<json> handle_pick_nup(App& app, const Args& args) {
  auto chosen = desktop::pick_nup(app.window, args.optional_path("start"));
  return chosen ? json(*chosen) : json(nullptr);
}

Result<json> handle_pick_setting_file(App& app, const Args& args) {
  auto chosen =
      desktop::pick_setting_file(app.window, args.text("title"), args.text("kind"), args.optional_path("start"));
  if (!chosen) return std::unexpected(chosen.error());
  return *chosen ? json(**chosen) : json(nullptr);
}

}  // namespace app
