#include "app/handlers.h"
#include "core/layout.h"
#include "update/release.h"
#include "update/worker.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

// Runs on the command's own task thread, which the query may block for as
// long as curl runs.
Result<json> handle_check_update(App& app, const Args&) {
  auto check =
      update::query_latest_release(update::current_version(), release_tools_dir(app.places.launcher).has_value());
  if (!check) return std::unexpected(check.error());
  update::remember_offered_release(*app.update, check->latest);
  return json(*check);
}

Result<json> handle_start_update(App& app, const Args& args) {
  const auto& release = args.record<update::Release>("release");
  auto started = update::start_update(app.update, release, app.layout(), app.busy(), app.events);
  if (!started) return std::unexpected(started.error());
  return json(nullptr);
}

Result<json> handle_update_status(App& app, const Args&) { return json(update::update_status(*app.update)); }

Result<json> handle_cancel_update(App& app, const Args&) {
  update::cancel_update(*app.update);
  return json(nullptr);
}

}  // namespace app
