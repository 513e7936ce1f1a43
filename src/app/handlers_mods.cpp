#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "mods/scan.h"

namespace app {

Result<json> handle_list_mods(App& app, const Args&) {
  auto ids = mods::load_module_ids(core::launcher_dir(), core::load_config(), app.play);
  if (!ids) return std::unexpected(ids.error());
  return mods::serialize_mods_view(mods::scan_mods(ids->root, *ids, ids->game_running));
}

}  // namespace app
