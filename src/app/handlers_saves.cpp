// Command bodies of the saves view: listing, backups, restore, import.

#include "app/handlers.h"
#include "desktop/openers.h"
#include "play/saves.h"

namespace app {

Result<json> handle_saves_overview(App&, const Args&, const Layout& layout) {
  return json(play::saves_overview(play::save_folders(layout)));
}

Result<json> handle_backup_saves(App&, const Args&, const Layout& layout) {
  // The clock is read here and passed down as Unix seconds; restore and import take their time the
  // same way.
  return answer(play::backup_saves(play::save_folders(layout), play::now_unix_secs()));
}

Result<json> handle_restore_saves(App&, const Args& args, const Layout& layout) {
  // Restoring takes the present time as well as the id of the backup to bring back.
  return answer(play::restore_saves(play::save_folders(layout), args.text("id"), play::now_unix_secs()));
}

Result<json> handle_delete_save_backup(App&, const Args& args, const Layout& layout) {
  return answer(play::delete_save_backup(play::save_folders(layout), args.text("id")));
}

Result<json> handle_import_saves(App&, const Args& args, const Layout& layout) {
  // Import gets the whole layout, where the neighbouring commands narrow it to the save folders
  // first.
  return answer(play::import_saves_into(layout, args.path("path"), play::now_unix_secs()));
}

Result<json> handle_open_saves_dir(App& app, const Args&, const Layout& layout) {
  // QM4_TRY returns the error straight away, so the opener below runs only with a folder that was
  // resolved.
  QM4_TRY(const auto target, play::saves_folder_to_open(play::save_folders(layout).save));
  return answer(desktop::open_in_explorer(target, app.services.opener));
}

}  // namespace app
