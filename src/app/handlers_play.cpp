#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "play/command.h"
#include "play/launch.h"
#include "play/steam.h"
#include "streamline/files.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

Result<json> handle_game_status(App& app, const Args&) { return json(app.play.get()); }

Result<json> handle_play(App& app, const Args&) {
  auto started = play::play(app.host, app.play, *app.setup, launcher_dir(), load_config());
  if (!started) return std::unexpected(started.error());
  return json(nullptr);
}

Result<json> handle_steam_status(App&, const Args&) { return json(play::steam_status()); }

Result<json> handle_add_to_steam(App&, const Args&) {
  auto added = play::add_to_steam(launcher_dir(), load_config());
  if (!added) return std::unexpected(added.error());
  return json(nullptr);
}

Result<json> handle_upscaler_files(App&, const Args& args) {
  const fs::path launcher = launcher_dir();
  const Config config = load_config();
  auto repo = repo_dir_or_error(launcher, config.repo_dir);
  if (!repo) return std::unexpected(repo.error());
  const fs::path game = game_dir_or_default(launcher, config.game_dir, *repo);
  const fs::path exe = game_executable(launcher, *repo, game);
  return json(
      streamline::upscaler_files(args.path("fsrDir").native(), args.path("dlssDir").native(), game, exe, launcher));
}

play::GameCommandBuilder game_command_for_report() {
  return [](const fs::path& game, const fs::path& exe) -> Result<play::GameCommandLine> {
    play::GameCommand command = play::build_game_command(game, exe);
    return play::GameCommandLine{std::move(command.args), std::move(command.env)};
  };
}

}  // namespace app
