#pragma once
// How the release package's game process is described: program, arguments,
// working folder and the variables added to the launcher's environment. The
// watcher starts the game from it; the report script is given the same.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace play {

namespace fs = std::filesystem;

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct GameCommand {
  fs::path program;
  std::vector<std::string> args;
  fs::path cwd;
  EnvList env;  // one entry per name, in the order first set
};

// The player's `launch.env`: "NAME = value" lines; "#" comments and lines
// without "=" are skipped; nothing is unquoted or expanded.
EnvList parse_launch_env(std::string_view text);

// The frame rate and the present interval in Hz for a `qm4` `fps` value
// (trimmed; nothing when absent or empty).
std::pair<std::string, std::string> fps_for(const std::optional<std::string>& value);
// The same for `vemo.ini` in the game folder.
std::pair<std::string, std::string> read_fps_setting(const fs::path& game);

// What the game's command is made from, as found in the game folder.
struct GameFacts {
  fs::path game;
  fs::path exe;
  std::int64_t now = 0;                 // seconds since 1970: the run's log name
  bool patched_exefs = false;           // `build/exefs-patched` holds `m3_state.json` and `main`
  EnvList launch_env;                   // the player's `launch.env`; empty when absent or not UTF-8
  std::optional<std::string> language;  // `vemo.ini` [system] language
  std::optional<std::string> fps;       // `vemo.ini` [qm4] fps
  bool has_dlc = false;                 // a `dlc` folder in the game folder
};

// The command for those facts; touches nothing.
GameCommand game_command(const GameFacts& facts);

// Reads the facts from the game folder; writes nothing.
GameFacts read_game_facts(const fs::path& game, const fs::path& exe, std::int64_t now);

// Gets the game folder ready for a run (creates `work/logs`, deletes the
// shader preload pack, copies the Streamline files into the `user` folder),
// then the command for what is read there. `now` is the current time in
// seconds since 1970.
GameCommand build_game_command(const fs::path& game, const fs::path& exe, std::int64_t now);
GameCommand build_game_command(const fs::path& game, const fs::path& exe);

}  // namespace play
