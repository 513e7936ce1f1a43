#pragma once
// The guard of the commands that must not run beside the game or a build.

#include <optional>
#include <string>

#include "app/app.h"

namespace app {

// "Close the game first." while the game runs, else "Wait until the build has
// finished." while a build runs, else nothing. The busy guard of the commands
// that change the game's files or folders.
std::optional<std::string> busy_reason(const App& app);

}  // namespace app
