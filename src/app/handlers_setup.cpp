#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "setup/dump.h"
#include "setup/view.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

namespace {
Result<json> answer(const Result<setup::DumpCheck>& check) {
  if (!check) return std::unexpected(check.error());
  return json(*check);
}
}  // namespace

Result<json> handle_validate_dump(App& app, const Args& args) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  return answer(setup::validate_dump(*layout, args.path("path").native()));
}

Result<json> handle_save_dump(App& app, const Args& args) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  return answer(setup::save_dump(app.places, *layout, args.path("path").native()));
}

Result<json> handle_setup_status(App& app, const Args&) {
  return json(setup::setup_status(*app.setup, app.places.launcher, app.config()));
}

}  // namespace app
