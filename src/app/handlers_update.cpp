#include "app/handlers.h"
#include "update/release.h"
#include "update/worker.h"

namespace app {

// Runs on the command's own task thread, which the query may block for as
// long as curl runs.
Result<json> handle_check_update(App& app, const Args&) {
  QM4_TRY(auto check, update::query_latest_release(update::current_version(),
                                                   core::release_tools_dir(app.places.launcher).has_value(),
                                                   app.services.release_service()));
  update::remember_offered_release(*app.update, check.latest);
  return json(check);
}

Result<json> handle_start_update(App& app, const Args& args) {
  return answer(update::start_update(app.update, args.record<update::Release>("release"), app.layout(), app.busy(),
                                     app.events, app.services.update_outside()));
}

Result<json> handle_update_status(App& app, const Args&) { return json(update::update_status(*app.update)); }

Result<json> handle_cancel_update(App& app, const Args&) {
  update::cancel_update(*app.update);
  return json(nullptr);
}

}  // namespace app
