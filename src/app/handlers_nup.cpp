// import_nup: unpacks a ".nup" package into the unpack folder on this task's
// thread, sending "nup-progress" as it goes.

#include "app/handlers.h"
#include "core/text.h"
#include "nup/import.h"

namespace app {

Result<json> handle_import_nup(App& app, const Args& args) {
  return answer(
      nup::import_nup(app.events, app.busy().setup_running, app.layout(), args.path("path"), app.services.free_space),
      [](const fs::path& unpacked) { return core::display_path(unpacked); });
}

}  // namespace app
