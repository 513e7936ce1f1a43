/*
 * Answers the Steam commands from fixed results: the status is all false, and adding fails at the
 * first check that applies.
 */
#include "play/steam.h"

#include "core/layout.h"
#include "platform/fail.h"
#include "setup/dump.h"

namespace play {

void to_json(nlohmann::ordered_json& j, const SteamStatus& s) {
  j = nlohmann::ordered_json{{"available", s.available}, {"running", s.running}, {"added", s.added}};
}

SteamStatus steam_status() { return {}; }

Result<void> add_to_steam(const core::Layout& layout) {
  // Checked before the executable, so missing game files are reported ahead of a missing build.
  auto context = setup::load_build_context(layout);
  if (!context) return std::unexpected(context.error());
  if (!core::is_file(core::game_executable(layout))) return fail("jorv.exe is not built yet. Run Set up first.");
  return fail("Add to Steam is for Linux, where Steam runs jorv.exe with Proton.");
}

}  // namespace play
