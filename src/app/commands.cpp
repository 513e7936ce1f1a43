// The page's command interface: one row per command, in the order the page's
// screens use them: name, arguments, kind, handler (with_layout when it works
// on the command's layout) and busy guard.

#include "app/busy.h"
#include "app/dispatch.h"
#include "app/handlers.h"
#include "core/config.h"
#include "ini/settings.h"
#include "mods/state_files.h"
#include "update/release.h"

namespace app {

namespace {
// A Sync row's body runs on the thread that calls dispatch and replies before dispatch returns; an
// Async row's body gets a task thread, so it can run beside another handler.
constexpr auto Sync = CommandKind::Sync;
constexpr auto Async = CommandKind::Async;
// The key must be there and hold a JSON string. An empty string passes, so the handler decides
// what it means.
ArgSpec text(std::string key) { return {std::move(key), ArgKind::Text}; }
// Besides being a string, the text must convert with platform::path_from_text, or the handler is
// not run.
ArgSpec path(std::string key) { return {std::move(key), ArgKind::Path}; }
// Within a JSON object, a missing key and a null both pass, and Args::optional_path gives nothing
// for either.
ArgSpec optional_path(std::string key) { return {std::move(key), ArgKind::OptionalPath}; }
// Takes JSON true or false alone: 1 or "true" refuses the call.
ArgSpec boolean(std::string key) { return {std::move(key), ArgKind::Boolean}; }
// One item that is not a string refuses the whole list; an empty list passes.
ArgSpec text_list(std::string key) { return {std::move(key), ArgKind::TextList}; }
// T comes from the reader's return type and is the type the record is stored under. The handler
// has to call Args::record with exactly that T, since a mismatch aborts the process.
template <typename T>
ArgSpec record(std::string key, Result<T> (*read)(const json&), RepeatCheck repeat = nullptr) {
  // Fills ArgSpec in field order: key, kind, read, repeat. Without a `repeat` the std::function
  // stays empty, which check_repeats tests before calling it.
  return {std::move(key), ArgKind::Record, record_reader(read), std::move(repeat)};
}
}  // namespace

// The argument keys here and the keys a handler asks Args for must match. Nothing ties them at
// compile time, and a misspelt text, path or boolean key reads as empty or false with no error.
// Names must be unique too, because dispatch takes the last row that matches.
CommandTable product_commands() {
  // The order of a row's arguments decides which failure is answered: set_folder called with {}
  // complains of `which`, not of `path`. A row that stops after its handler has a null guard, so
  // busy_reason is not asked for it.
  return {
      // Launcher settings, layout, folders, language packs
      {"get_config", {}, Sync, handle_get_config},
      {"save_config", {record("config", core::config_from_json, core::repeated_config_key)}, Sync, handle_save_config},
      {"get_overview", {}, Sync, handle_get_overview},
      {"start_page", {}, Sync, handle_start_page},
      {"get_folders", {}, Sync, with_layout(handle_get_folders)},
      {"set_folder", {text("which"), path("path")}, Sync, handle_set_folder, busy_reason},
      {"list_locales", {}, Sync, handle_list_locales},
      {"read_locale", {text("code")}, Sync, handle_read_locale},
      // Openers, report, restart, pickers
      {"open_game_dir", {}, Sync, with_layout(handle_open_game_dir)},
      {"open_mods_dir", {}, Sync, with_layout(handle_open_mods_dir)},
      {"open_reports_dir", {}, Sync, with_layout(handle_open_reports_dir)},
      {"open_backups_dir", {}, Sync, with_layout(handle_open_backups_dir)},
      {"open_setup_log", {}, Sync, with_layout(handle_open_setup_log)},
      {"open_game_file", {text("name")}, Sync, handle_open_game_file},
      {"start_report", {}, Sync, with_layout(handle_start_report)},
      {"restart_launcher", {}, Sync, handle_restart_launcher},
      {"pick_folder", {text("title"), optional_path("start")}, Async, handle_pick_folder},
      {"pick_nup", {optional_path("start")}, Async, handle_pick_nup},
      {"pick_setting_file", {text("title"), text("kind"), optional_path("start")}, Async, handle_pick_setting_file},
      // Game files and setup
      {"validate_dump", {path("path")}, Sync, with_layout(handle_validate_dump)},
      {"save_dump", {path("path")}, Sync, with_layout(handle_save_dump)},
      {"import_nup", {path("path")}, Async, handle_import_nup},
      {"start_setup", {}, Sync, handle_start_setup},
      {"cancel_setup", {}, Sync, handle_cancel_setup},
      {"setup_status", {}, Sync, handle_setup_status},
      {"clean_scan", {}, Sync, with_layout(handle_clean_scan)},
      {"clean_run", {text_list("ids")}, Sync, with_layout(handle_clean_run), busy_reason},
      // Runtime settings and play
      {"read_settings", {}, Sync, with_layout(handle_read_settings)},
      {"write_settings", {record("edits", ini::edits_from_json)}, Sync, with_layout(handle_write_settings)},
      {"play", {}, Sync, handle_play},
      {"game_status", {}, Sync, handle_game_status},
      {"steam_status", {}, Async, handle_steam_status},
      {"add_to_steam", {}, Async, with_layout(handle_add_to_steam)},
      // Saves
      {"saves_overview", {}, Sync, with_layout(handle_saves_overview)},
      {"backup_saves", {}, Sync, with_layout(handle_backup_saves), busy_reason},
      {"restore_saves", {text("id")}, Sync, with_layout(handle_restore_saves), busy_reason},
      {"delete_save_backup", {text("id")}, Sync, with_layout(handle_delete_save_backup), busy_reason},
      {"import_saves", {path("path")}, Sync, with_layout(handle_import_saves)},
      {"open_saves_dir", {}, Sync, with_layout(handle_open_saves_dir)},
      // Mods
      {"list_mods", {}, Sync, with_layout(handle_list_mods)},
      {"save_mods_state",
       {record("input", mods::save_mods_input_from_json)},
       Sync,
       with_layout(handle_save_mods_state)},
      {"install_mod_folder", {path("sourcePath")}, Sync, with_layout(handle_install_mod_folder)},
      {"open_mod_folder", {text("name")}, Sync, handle_open_mod_folder},
      // Self-update
      {"check_update", {}, Async, handle_check_update},
      {"start_update", {record("release", update::release_from_json)}, Sync, handle_start_update},
      {"update_status", {}, Sync, handle_update_status},
      {"cancel_update", {}, Sync, handle_cancel_update},
      // Upscalers
      {"upscaler_download_manifest", {text("kind")}, Sync, handle_upscaler_download_manifest},
      {"start_dlss_download", {boolean("confirmed")}, Sync, handle_start_dlss_download},
      {"dlss_download_status", {}, Sync, handle_dlss_download_status},
      {"cancel_dlss_download", {}, Sync, handle_cancel_dlss_download},
      {"start_fsr_download", {boolean("confirmed")}, Sync, handle_start_fsr_download},
      {"fsr_download_status", {}, Sync, handle_fsr_download_status},
      {"cancel_fsr_download", {}, Sync, handle_cancel_fsr_download},
      {"upscaler_files", {path("fsrDir"), path("dlssDir")}, Sync, with_layout(handle_upscaler_files)},
  };
}

}  // namespace app
