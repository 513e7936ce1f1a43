/*
 * Hands the caller the current play state, converted to JSON.
 */
#include "main/handlers.h"

namespace app {

Result<json> handle_game_status(App& app, const Args&) { return json(app.play.get()); }

}  // namespace app
