/*
 * Starts and cancels the setup through the shared app.setup state; cancelling has no result and
 * answers null.
 */
#include "app/handlers.h"
#include "setup/worker.h"

namespace app {

Result<json> handle_start_setup(App& app, const Args&) {
  return answer(setup::start_setup(app.events, app.setup, app.layout(), app.services.free_space));
}

Result<json> handle_cancel_setup(App& app, const Args&) {
  setup::cancel_setup(*app.setup);
  return json(nullptr);
}

}  // namespace app
