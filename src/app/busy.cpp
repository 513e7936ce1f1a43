#include "app/busy.h"

namespace app {

std::optional<std::string> busy_reason(const App& app) {
  // The game is asked first, so its text wins while both run.
  const core::Busy busy = app.busy();
  if (busy.game_running) return "Close the game first.";
  if (busy.setup_running) return "Wait until the build has finished.";
  return std::nullopt;
}

}  // namespace app
