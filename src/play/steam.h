#pragma once
// Steam's non-Steam-game entry is a feature of the Linux build of the game's
// own launcher, where Steam runs the Windows executable with Proton. This
// launcher keeps the two commands with their answers but never touches Steam.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/layout.h"
#include "platform/result.h"

namespace play {

struct SteamStatus {
  bool available = false;
  bool running = false;
  bool added = false;
};

void to_json(nlohmann::ordered_json& j, const SteamStatus& s);

// Everything false, without reading anything.
SteamStatus steam_status();

// Never succeeds: the game files' sentence, the not-built sentence, or the
// sentence that the feature is Linux's.
Result<void> add_to_steam(const core::Layout& layout);

}  // namespace play
