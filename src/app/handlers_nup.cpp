// import_nup: unpacks a ".nup" package into the unpack folder on this task's
// thread, sending "nup-progress" as it goes.

#include "app/handlers.h"
#include "core/layout.h"
#include "nup/import.h"

namespace app {

Result<json> handle_import_nup(App& app, const Args& args) {
  auto unpacked = nup::import_nup(app.events, app.busy().setup_running, app.layout(), args.path("path"));
  if (!unpacked) return std::unexpected(unpacked.error());
  return json(core::display_path(*unpacked));
}

}  // namespace app
