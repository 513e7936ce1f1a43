#include "app/busy.h"

#include <gtest/gtest.h>

#include <future>

#include "app/dispatch.h"
#include "common/fake_host.h"
#include "common/places.h"
#include "common/printers.h"

namespace {

TEST(Busy, ReasonAsksTheGameFirst) {
  test_support::FakeHost host;
  app::App a(host, test_support::places_in("/nonexistent"));
  EXPECT_FALSE(app::busy_reason(a));
  setup::SetupProgress build;
  build.state = core::RunState::running;
  a.setup->set_status(build);
  EXPECT_EQ(app::busy_reason(a), "Wait until the build has finished.");
  play::GameStatus running;
  running.state = play::GameState::running;
  a.play.set(running);
  EXPECT_EQ(app::busy_reason(a), "Close the game first.");
  build.state = core::RunState::done;
  a.setup->set_status(build);
  EXPECT_EQ(app::busy_reason(a), "Close the game first.");
  running.state = play::GameState::exited;
  a.play.set(running);
  EXPECT_FALSE(app::busy_reason(a));
}

// The commands that change the game's files or folders refuse while the game
// runs, before anything else a call can be refused for but its arguments:
// here no layout can be resolved at all.
TEST(Busy, GuardedCommandsRefuseBeforeTheLayout) {
  test_support::FakeHost host;
  app::App a(host, test_support::places_in("/nonexistent"));
  app::Dispatcher dispatcher(app::product_commands(), a);
  auto call = [&](const std::string& name, const app::json& args) {
    std::promise<Result<app::json>> answer;
    dispatcher.dispatch({name, args}, [&](Result<app::json> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  };
  const auto layout_error = a.layout().error();
  struct Case {
    const char* name;
    app::json args;
  };
  const Case guarded[] = {
      {"set_folder", {{"which", "game_dir"}, {"path", "/games/qm4"}}},
      {"clean_run", {{"ids", {"build"}}}},
      {"backup_saves", app::json::object()},
      {"restore_saves", {{"id", "1700000000"}}},
      {"delete_save_backup", {{"id", "1700000000"}}},
  };
  play::GameStatus running;
  running.state = play::GameState::running;
  a.play.set(running);
  for (const auto& c : guarded) EXPECT_EQ(call(c.name, c.args), fail_text("Close the game first.")) << c.name;
  // The arguments are read first; a command without the guard meets the layout.
  EXPECT_EQ(call("clean_run", app::json::object()),
            fail_text("invalid args `ids` for command `clean_run`: command clean_run missing required key ids"));
  EXPECT_EQ(call("saves_overview", app::json::object()), fail_text(layout_error));

  a.play.set(play::GameStatus{});
  // set_folder works on the settings, not on a layout.
  for (const auto& c : guarded) {
    if (std::string_view(c.name) == "set_folder") continue;
    EXPECT_EQ(call(c.name, c.args), fail_text(layout_error)) << c.name;
  }
}

}  // namespace
