/*
 * Starts the report script as a process of its own and returns the folder for reports. With a
 * tools folder it runs the Python found there and passes on the game's arguments and environment,
 * which it gets from the builder; without one it takes the interpreter from QM4_PYTHON or a
 * fallback and passes neither. game_launch_command supplies such a builder.
 */
#include "play/report.h"

#include "core/layout.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "play/command.h"

namespace play {

using namespace core;

Result<fs::path> start_report(const Layout& layout, const GameCommandBuilder& game_command) {
  const auto& tools = layout.tools;
  std::string interpreter;
  fs::path script;
  if (tools) {
    interpreter = (*tools / "python" / "python.exe").string();
    script = *tools / "report.py";
  } else {
    interpreter = platform::env_var("QM4_PYTHON").value_or(std::string(PYTHON_FALLBACK));
    script = layout.repo / "tools" / "report.py";
  }
  if (!is_file(script))
    return fail("{} is missing. Download the release again and unpack all of it over this folder.", script.string());
  const fs::path exe = game_executable(layout);
  if (!is_file(exe)) return fail("The game is not built yet: press Set up first, then record the report.");
  if (tools && !game_command) return fail("Recording a report from the release package is not available yet.");
  const fs::path reports = game_subfolder(layout.game, GameFolder::Reports);
  if (auto made = make_folder(reports); !made) return std::unexpected(made.error());

  platform::SpawnOptions options;
  options.argv = {interpreter, script.string(), "--root", layout.game.string(), "--exe", exe.string()};
  options.cwd = layout.game;
  if (tools) {
    auto command = game_command(layout.game, exe);
    if (!command) return std::unexpected(command.error());
    // What follows this mark is the game's own argument list, kept apart from the script's --root
    // and --exe.
    options.argv.push_back("--");
    options.argv.insert(options.argv.end(), command->args.begin(), command->args.end());
    options.env = command->env;
  }
  // Success means only that the process started; the script's later result is not seen here.
  if (auto started = platform::spawn_detached(options); !started) return std::unexpected(started.error().message());
  return reports;
}

GameCommandBuilder game_launch_command() {
  // Each call also prepares the game folder and takes the current time, so call it only when a run
  // is about to start.
  return [](const fs::path& game, const fs::path& exe) -> Result<GameCommandLine> {
    GameCommand command = build_game_command(game, exe);
    return GameCommandLine{std::move(command.args), std::move(command.env)};
  };
}

}  // namespace play
