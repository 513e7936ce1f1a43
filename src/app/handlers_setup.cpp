/*
 * Validates a dump path, saves it, and answers the setup's status. Validating gets only the
 * layout; saving also gets the places, which hold the settings folder.
 */
#include "app/handlers.h"
#include "setup/dump.h"
#include "setup/view.h"

namespace app {

Result<json> handle_validate_dump(App&, const Args& args, const Layout& layout) {
  return answer(setup::validate_dump(layout, args.path("path")));
}

Result<json> handle_save_dump(App& app, const Args& args, const Layout& layout) {
  return answer(setup::save_dump(app.places, layout, args.path("path")));
}

Result<json> handle_setup_status(App& app, const Args&) {
  return json(setup::setup_status(*app.setup, app.places.launcher, app.config()));
}

}  // namespace app
