#include "app/busy.h"

#include <gtest/gtest.h>

#include "common/fake_host.h"
#include "common/places.h"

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

}  // namespace
