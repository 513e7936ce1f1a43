#pragma once
// The project's report script, started beside the game it reports on.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/layout.h"
#include "platform/result.h"

namespace play {

namespace fs = std::filesystem;

// The game's own launch command for a game folder and executable: what the
// release package's report script is given after "--", and the variables the
// game would get, which the script gets too.
struct GameCommandLine {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};
using GameCommandBuilder = std::function<Result<GameCommandLine>(const fs::path& game, const fs::path& exe)>;

// The command Play starts the game with (build_game_command).
GameCommandBuilder game_launch_command();

// Starts the project's report script without waiting; answers the reports
// folder it writes into. The release package needs `game_command`; without
// one it refuses there.
Result<fs::path> start_report(const core::Layout& layout, const GameCommandBuilder& game_command);

}  // namespace play
