#include "app/handlers.h"
#include "core/layout.h"
#include "update/release.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

// Runs on the command's own task thread, which the query may block for as
// long as curl runs.
Result<json> handle_check_update(App& app, const Args&) {
  auto check =
      update::query_latest_release(update::current_version(), release_tools_dir(app.places.launcher).has_value());
  if (!check) return std::unexpected(check.error());
  return json(*check);
}

}  // namespace app
