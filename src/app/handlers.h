#pragma once
// Command bodies. Each calls into the module that owns the work and does
// nothing else.

#include "app/dispatch.h"

namespace app {

// Game launch, Steam, upscaler files
Result<json> handle_game_status(App& app, const Args& args);
Result<json> handle_play(App& app, const Args& args);
Result<json> handle_steam_status(App& app, const Args& args);
Result<json> handle_add_to_steam(App& app, const Args& args);
Result<json> handle_upscaler_files(App& app, const Args& args);

// Self-update
Result<json> handle_check_update(App& app, const Args& args);
Result<json> handle_start_update(App& app, const Args& args);
Result<json> handle_update_status(App& app, const Args& args);
Result<json> handle_cancel_update(App& app, const Args& args);

// Upscaler downloads
Result<json> handle_upscaler_download_manifest(App& app, const Args& args);
Result<json> handle_start_dlss_download(App& app, const Args& args);
Result<json> handle_dlss_download_status(App& app, const Args& args);
Result<json> handle_cancel_dlss_download(App& app, const Args& args);
Result<json> handle_start_fsr_download(App& app, const Args& args);
Result<json> handle_fsr_download_status(App& app, const Args& args);
Result<json> handle_cancel_fsr_download(App& app, const Args& args);

// Mods
Result<json> handle_list_mods(App& app, const Args& args);
Result<json> handle_save_mods_state(App& app, const Args& args);
Result<json> handle_install_mod_folder(App& app, const Args& args);
Result<json> handle_open_mod_folder(App& app, const Args& args);

// Launcher core: settings, layout, folders, language packs, openers, pickers.
Result<json> handle_get_config(App& app, const Args& args);
Result<json> handle_save_config(App& app, const Args& args);
Result<json> handle_get_overview(App& app, const Args& args);
Result<json> handle_start_page(App& app, const Args& args);
Result<json> handle_get_folders(App& app, const Args& args);
Result<json> handle_set_folder(App& app, const Args& args);
Result<json> handle_list_locales(App& app, const Args& args);
Result<json> handle_read_locale(App& app, const Args& args);
Result<json> handle_open_game_dir(App& app, const Args& args);
Result<json> handle_open_mods_dir(App& app, const Args& args);
Result<json> handle_open_reports_dir(App& app, const Args& args);
Result<json> handle_open_backups_dir(App& app, const Args& args);
Result<json> handle_open_setup_log(App& app, const Args& args);
Result<json> handle_open_game_file(App& app, const Args& args);
Result<json> handle_start_report(App& app, const Args& args);
Result<json> handle_restart_launcher(App& app, const Args& args);
Result<json> handle_pick_folder(App& app, const Args& args);
Result<json> handle_pick_nup(App& app, const Args& args);
Result<json> handle_pick_setting_file(App& app, const Args& args);

// Runtime settings
Result<json> handle_read_settings(App& app, const Args& args);
Result<json> handle_write_settings(App& app, const Args& args);

// Game files and setup
Result<json> handle_validate_dump(App& app, const Args& args);
Result<json> handle_save_dump(App& app, const Args& args);
Result<json> handle_setup_status(App& app, const Args& args);
Result<json> handle_start_setup(App& app, const Args& args);
Result<json> handle_cancel_setup(App& app, const Args& args);
Result<json> handle_import_nup(App& app, const Args& args);
Result<json> handle_clean_scan(App& app, const Args& args);
Result<json> handle_clean_run(App& app, const Args& args);

// Saves
Result<json> handle_saves_overview(App& app, const Args& args);
Result<json> handle_backup_saves(App& app, const Args& args);
Result<json> handle_restore_saves(App& app, const Args& args);
Result<json> handle_delete_save_backup(App& app, const Args& args);
Result<json> handle_import_saves(App& app, const Args& args);
Result<json> handle_open_saves_dir(App& app, const Args& args);

}  // namespace app
