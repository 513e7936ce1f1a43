#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "play/launch.h"
#include "play/steam.h"
#include "streamline/files.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

Result<json> handle_game_status(App& app, const Args&) { return json(app.play.get()); }

Result<json> handle_play(App& app, const Args&) {
  auto started = play::play(app.events, app.window, app.play, app.busy().setup_running, app.layout());
  if (!started) return std::unexpected(started.error());
  return json(nullptr);
}

Result<json> handle_steam_status(App&, const Args&) { return json(play::steam_status()); }

Result<json> handle_add_to_steam(App& app, const Args&) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  auto added = play::add_to_steam(*layout);
  if (!added) return std::unexpected(added.error());
  return json(nullptr);
}

Result<json> handle_upscaler_files(App& app, const Args& args) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  return json(streamline::upscaler_files(args.path("fsrDir").native(), args.path("dlssDir").native(), *layout));
}

}  // namespace app
