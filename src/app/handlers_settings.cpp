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

Result<json> open_folder(GameFolder which) {
  return answer(desktop::open_game_folder(launcher_dir(), load_config(), which));
}
}  // namespace

std::optional<std::string> check_config_arg(const json& value) {
  auto read = config_from_json(value);
  if (!read) return read.error();
  return std::nullopt;
}

Result<json> handle_get_config(App&, const Args&) { return json(load_config()); }

Result<json> handle_save_config(App&, const Args& args) {
  // The dispatcher has already refused what cannot be read.
  auto config = config_from_json(args.record("config"));
  if (!config) return std::unexpected(config.error());
  return answer(save_config_file(*config));
}

Result<json> handle_get_overview(App&, const Args&) { return json(get_overview()); }

Result<json> handle_start_page(App&, const Args&) {
  auto page = start_page();
  return page ? json(*page) : json(nullptr);
}

Result<json> handle_get_folders(App&, const Args&) {
  auto view = setup::folders_view();
  if (!view) return std::unexpected(view.error());
  return json(*view);
}

Result<json> handle_set_folder(App& app, const Args& args) {
  if (auto busy = busy_reason(app)) return fail_text(*busy);
  auto view = setup::set_folder(args.text("which"), args.path("path").native());
  if (!view) return std::unexpected(view.error());
  return json(*view);
}

Result<json> handle_list_locales(App&, const Args&) { return json(locales::list_locales()); }

Result<json> handle_read_locale(App&, const Args& args) {
  auto pack = locales::read_locale(args.text("code"));
  if (!pack) return std::unexpected(pack.error());
  return json(*pack);
}

Result<json> handle_open_game_dir(App&, const Args&) { return open_folder(GameFolder::Game); }
Result<json> handle_open_mods_dir(App&, const Args&) { return open_folder(GameFolder::Mods); }
Result<json> handle_open_reports_dir(App&, const Args&) { return open_folder(GameFolder::Reports); }
Result<json> handle_open_backups_dir(App&, const Args&) { return open_folder(GameFolder::Backups); }

Result<json> handle_open_setup_log(App&, const Args&) {
  return answer(desktop::open_setup_log(launcher_dir(), load_config()));
}

Result<json> handle_open_game_file(App&, const Args& args) {
  return answer(desktop::open_game_file(launcher_dir(), load_config(), args.text("name")));
}

Result<json> handle_start_report(App&, const Args&) {
  auto reports = play::start_report(launcher_dir(), load_config(), game_command_for_report());
  if (!reports) return std::unexpected(reports.error());
  return json(reports->string());
}

Result<json> handle_restart_launcher(App& app, const Args&) {
  return answer(desktop::restart_launcher(app.host, launcher_dir()));
}

Result<json> handle_pick_folder(App& app, const Args& args) {
  auto chosen = desktop::pick_folder(app.host, args.text("title"), args.optional_path("start"));
  return chosen ? json(*chosen) : json(nullptr);
}

Result<json> handle_pick_nup(App& app, const Args& args) {
  auto chosen = desktop::pick_nup(app.host, args.optional_path("start"));
  return chosen ? json(*chosen) : json(nullptr);
}

}  // namespace app
