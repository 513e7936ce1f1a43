/*
 * Answers the game's status, starts the game, and reports on or adds its Steam entry. Starting
 * passes the layout down unresolved, while adding to Steam needs it resolved beforehand.
 */
#include "app/handlers.h"
#include "play/launch.h"
#include "play/steam.h"

namespace app {

Result<json> handle_game_status(App& app, const Args&) { return json(app.play.get()); }

Result<json> handle_play(App& app, const Args&) {
  return answer(play::play(app.events, app.window, app.play, app.busy().setup_running, app.layout()));
}

Result<json> handle_steam_status(App&, const Args&) { return json(play::steam_status()); }

Result<json> handle_add_to_steam(App&, const Args&, const Layout& layout) { return answer(play::add_to_steam(layout)); }

}  // namespace app
