#include "app/handlers.h"
#include "setup/worker.h"

namespace app {

Result<json> handle_start_setup(App& app, const Args&) {
  if (auto started = setup::start_setup(app.events, app.setup, app.layout()); !started)
    return std::unexpected(started.error());
  return json(nullptr);
}

Result<json> handle_cancel_setup(App& app, const Args&) {
  setup::cancel_setup(*app.setup);
  return json(nullptr);
}

}  // namespace app
