#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "ini/settings.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

namespace {

// The game folder of the command's layout, or the repository message.
Result<fs::path> settings_game_dir(const App& app) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  return layout->game;
}

}  // namespace

Result<json> handle_read_settings(App& app, const Args&) {
  auto game = settings_game_dir(app);
  if (!game) return std::unexpected(game.error());
  return json(ini::read_settings(*game, display_path(*game)));
}

Result<json> handle_write_settings(App& app, const Args& args) {
  auto game = settings_game_dir(app);
  if (!game) return std::unexpected(game.error());
  if (auto written = ini::write_settings(*game, args.record<std::vector<ini::Edit>>("edits")); !written)
    return std::unexpected(written.error());
  return json(nullptr);
}

}  // namespace app
