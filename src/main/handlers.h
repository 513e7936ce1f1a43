#pragma once
// Command bodies. Each calls into the module that owns the work and does
// nothing else.

#include "main/dispatch.h"

namespace app {

Result<json> handle_game_status(App& app, const Args& args);
Result<json> handle_check_update(App& app, const Args& args);

}  // namespace app
