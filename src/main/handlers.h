#pragma once
// Command bodies. Each calls into the module that owns the work and does
// nothing else.

#include "main/dispatch.h"

namespace app {

Result<json> handle_game_status(App& app, const Args& args);

// Game files and setup
Result<json> handle_validate_dump(App& app, const Args& args);
Result<json> handle_save_dump(App& app, const Args& args);
Result<json> handle_setup_status(App& app, const Args& args);

}  // namespace app
