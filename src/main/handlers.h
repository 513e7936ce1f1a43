#pragma once
// Command bodies. Each calls into the module that owns the work and does
// nothing else.

#include "main/dispatch.h"

namespace app {

Result<json> handle_game_status(App& app, const Args& args);

// Runtime settings
Result<json> handle_read_settings(App& app, const Args& args);
Result<json> handle_write_settings(App& app, const Args& args);
// Why an `edits` argument is not a list of `Edit`, or nothing.
std::optional<std::string> check_edits(const json& edits);

}  // namespace app
