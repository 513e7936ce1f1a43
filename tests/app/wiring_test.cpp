#include "app/wiring.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "common/child_guard.h"
#include "common/fake_host.h"
#include "common/places.h"
#include "platform/process.h"

namespace app {
namespace {

TEST(WindowDestroyed, EndsTheBuildTreeAndMarksTheSetupCancelled) {
  test_support::FakeHost host;
  App launcher(host, test_support::places_in("/nonexistent"));

  // Nothing runs: only the flag changes.
  stop_setup_on_window_destroyed(launcher);
  EXPECT_TRUE(launcher.setup->cancel.load());
  launcher.setup->cancel = false;

  // A build engine with a grandchild; the shell reports the grandchild's id.
  platform::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", "sleep 60 & echo $!; wait"};
  options.out = platform::Stdio::pipe();
  auto spawned = platform::spawn(options);
  ASSERT_TRUE(spawned) << spawned.error();
  // Killed and reaped whatever the test's end: a broken kill never leaves it running.
  test_support::ChildGuard child(std::move(*spawned));
  const std::string line = child->output().read_line().value_or("");
  const pid_t grandchild = std::stoi(line);
  launcher.setup->set_engine(child->tree());

  stop_setup_on_window_destroyed(launcher);
  EXPECT_TRUE(launcher.setup->cancel.load());
  EXPECT_FALSE(platform::process_running(grandchild));
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->signal, SIGKILL);
}

}  // namespace
}  // namespace app
