/*
 * Declares the bodies that product_commands puts in its table, with helpers that turn a module's
 * Result into the page's JSON. A body that needs the value can go on from QM4_TRY, and one that
 * just reports it can end with answer(); both pass an error on unchanged. A body with a Layout
 * parameter has the LayoutHandler signature and enters the table through with_layout, while one
 * without it fits Handler directly.
 */
#pragma once
// Command bodies. Each calls into the module that owns the work and does
// nothing else: the table's row guards it and resolves its layout.

#include <optional>
#include <type_traits>
#include <utility>

#include "app/dispatch.h"
#include "core/layout.h"

// Passes a failed Result on unchanged, or declares `decl` from its value:
// `QM4_TRY(auto id, play::backup_saves(folders, now));`
#define QM4_TRY(decl, expr) QM4_TRY_WITH(decl, expr, QM4_TRY_NAME(qm4_try_, __LINE__))
#define QM4_TRY_NAME(a, b) QM4_TRY_JOIN(a, b)
#define QM4_TRY_JOIN(a, b) a##b
// Expands to several statements so that `decl` lands in the caller's scope. It therefore cannot be
// the unbraced body of an if, and a `decl` with a bare comma, like auto [a, b], would be split
// into two macro arguments.
#define QM4_TRY_WITH(decl, expr, tmp)                       \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp.error())); \
  decl = std::move(*tmp)

namespace app {

// A value for the page; nothing reads as null.
template <typename T>
json answer_value(const T& value) {
  return json(value);
}
// The more specialised template, so an optional picks this one and `answer` needs no case for it.
template <typename T>
json answer_value(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// The answer of a piece of work: its value (null for none), passed through
// `shown` when given, or its failure unchanged.
template <typename T>
Result<json> answer(const Result<T>& done) {
  if (!done) return std::unexpected(done.error());
  // Decided at compile time because a Result<void> has no value to pass on: the other branch would
  // not compile for it.
  if constexpr (std::is_void_v<T>)
    return json(nullptr);
  else
    return answer_value(*done);
}
template <typename T, typename Shown>
Result<json> answer(const Result<T>& done, Shown&& shown) {
  if (!done) return std::unexpected(done.error());
  // `shown` gets the value as it is, so when T is an optional it must handle the empty case
  // itself.
  return json(shown(*done));
}

using core::Layout;

// Game launch, Steam
Result<json> handle_game_status(App& app, const Args& args);
Result<json> handle_play(App& app, const Args& args);
// Its row is Async, so it can overlap a body on the main thread; App state that both touch must
// allow that.
Result<json> handle_steam_status(App& app, const Args& args);
Result<json> handle_add_to_steam(App& app, const Args& args, const Layout& layout);

// Self-update
Result<json> handle_check_update(App& app, const Args& args);
Result<json> handle_start_update(App& app, const Args& args);
Result<json> handle_update_status(App& app, const Args& args);
Result<json> handle_cancel_update(App& app, const Args& args);

// Upscaler downloads and files
Result<json> handle_upscaler_download_manifest(App& app, const Args& args);
// `confirmed` must be in the call, but the dispatcher checks only its type, so false gets here
// too.
Result<json> handle_start_dlss_download(App& app, const Args& args);
Result<json> handle_dlss_download_status(App& app, const Args& args);
Result<json> handle_cancel_dlss_download(App& app, const Args& args);
Result<json> handle_start_fsr_download(App& app, const Args& args);
Result<json> handle_fsr_download_status(App& app, const Args& args);
Result<json> handle_cancel_fsr_download(App& app, const Args& args);
// Both fsrDir and dlssDir must be strings: a null refuses the call before this runs.
Result<json> handle_upscaler_files(App& app, const Args& args, const Layout& layout);

// Mods
Result<json> handle_list_mods(App& app, const Args& args, const Layout& layout);
Result<json> handle_save_mods_state(App& app, const Args& args, const Layout& layout);
Result<json> handle_install_mod_folder(App& app, const Args& args, const Layout& layout);
Result<json> handle_open_mod_folder(App& app, const Args& args);

// Launcher core: settings, layout, folders, language packs, openers, pickers.
Result<json> handle_get_config(App& app, const Args& args);
Result<json> handle_save_config(App& app, const Args& args);
Result<json> handle_get_overview(App& app, const Args& args);
Result<json> handle_start_page(App& app, const Args& args);
Result<json> handle_get_folders(App& app, const Args& args, const Layout& layout);
// Has no Layout parameter, so a layout that cannot be resolved does not keep a call from getting
// here.
Result<json> handle_set_folder(App& app, const Args& args);
Result<json> handle_list_locales(App& app, const Args& args);
Result<json> handle_read_locale(App& app, const Args& args);
Result<json> handle_open_game_dir(App& app, const Args& args, const Layout& layout);
Result<json> handle_open_mods_dir(App& app, const Args& args, const Layout& layout);
Result<json> handle_open_reports_dir(App& app, const Args& args, const Layout& layout);
Result<json> handle_open_backups_dir(App& app, const Args& args, const Layout& layout);
Result<json> handle_open_setup_log(App& app, const Args& args, const Layout& layout);
Result<json> handle_open_game_file(App& app, const Args& args);
Result<json> handle_start_report(App& app, const Args& args, const Layout& layout);
Result<json> handle_restart_launcher(App& app, const Args& args);
Result<json> handle_pick_folder(App& app, const Args& args);
Result<json> handle_pick_nup(App& app, const Args& args);
Result<json> handle_pick_setting_file(App& app, const Args& args);

// Runtime settings
Result<json> handle_read_settings(App& app, const Args& args, const Layout& layout);
Result<json> handle_write_settings(App& app, const Args& args, const Layout& layout);

// Game files and setup
Result<json> handle_validate_dump(App& app, const Args& args, const Layout& layout);
Result<json> handle_save_dump(App& app, const Args& args, const Layout& layout);
Result<json> handle_setup_status(App& app, const Args& args);
Result<json> handle_start_setup(App& app, const Args& args);
Result<json> handle_cancel_setup(App& app, const Args& args);
Result<json> handle_import_nup(App& app, const Args& args);
Result<json> handle_clean_scan(App& app, const Args& args, const Layout& layout);
Result<json> handle_clean_run(App& app, const Args& args, const Layout& layout);

// Saves
Result<json> handle_saves_overview(App& app, const Args& args, const Layout& layout);
Result<json> handle_backup_saves(App& app, const Args& args, const Layout& layout);
// The dispatcher checks only that `id` is a string, so an empty or unknown one arrives here.
Result<json> handle_restore_saves(App& app, const Args& args, const Layout& layout);
Result<json> handle_delete_save_backup(App& app, const Args& args, const Layout& layout);
Result<json> handle_import_saves(App& app, const Args& args, const Layout& layout);
Result<json> handle_open_saves_dir(App& app, const Args& args, const Layout& layout);

}  // namespace app
