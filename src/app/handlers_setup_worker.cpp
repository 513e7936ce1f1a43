#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "setup/cpu.h"
#include "setup/disk_space.h"
#include "setup/dump.h"
#include "setup/worker.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

namespace {
// What a build needs in the game folder while the game is not built yet.
constexpr std::uint64_t BUILD_SPACE = 3ull << 30;
}  // namespace

Result<json> handle_start_setup(App& app, const Args&) {
  if (auto problem = setup::cpu_problem()) return fail_text(*problem);
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  auto context = setup::load_build_context(*layout);
  if (!context) return std::unexpected(context.error());
  if (!is_file(game_executable(*layout)))
    if (auto refusal = setup::check_disk_space(layout->game, BUILD_SPACE, "building the game"))
      return fail_text(*refusal);
  auto started =
      setup::start_setup_worker(app.host, app.setup, [context = *context] { return setup::make_engine_job(context); });
  if (!started) return std::unexpected(started.error());
  return json(nullptr);
}

Result<json> handle_cancel_setup(App& app, const Args&) {
  setup::cancel_setup(*app.setup);
  return json(nullptr);
}

}  // namespace app
