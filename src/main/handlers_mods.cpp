/*
 * Lists mods as JSON; the scan needs the module ids loaded first.
 */
#include "main/config.h"
#include "main/handlers.h"
#include "main/startup.h"
#include "mods/scan.h"

namespace app {

Result<json> handle_list_mods(App& app, const Args&) {
  auto ids = mods::load_module_ids(launcher_dir(), load_config(), app.play);
  if (!ids) return std::unexpected(ids.error());
  // The root and running flag come from that same load.
  return mods::serialize_mods_view(mods::scan_mods(ids->root, *ids, ids->game_running));
}

}  // namespace app
