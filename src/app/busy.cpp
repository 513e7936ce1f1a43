#include "app/busy.h"

namespace app {

std::optional<std::string> busy_reason(App& app) {
  // The game is asked first, so its text wins while both run.
  if (app.play.get().state == "running") return "Close the game first.";
  if (app.setup->running()) return "Wait until the build has finished.";
  return std::nullopt;
}

}  // namespace app
