#pragma once
// The test bridge started in a release package or a checkout whose game is
// built and whose stand-in game waits until the test lets it end.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "common/fake_game.h"
#include "common/installed_bridge.h"

namespace shell_test {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The parameter: true for a release package.
class BridgeWithGame : public ::testing::TestWithParam<bool> {
 protected:
  test_support::TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path plan = root / "plan.json";
  fs::path flag = root / "game may end";
  test_support::InstalledBridge installed;

  play_test::PlayLayout layout;

  void TearDown() override { play_test::write_plan(flag, json::object()); }

  // Starts the bridge in the layout with the game files chosen.
  void start() {
    layout = play_test::make_play_layout(root, GetParam());
    play_test::write_plan(plan, {{"qm4.exe", {{"wait_for", flag.string()}}}});
    ASSERT_NO_FATAL_FAILURE(installed.start(layout.launcher, root / "config", {{"FAKE_GAME_PLAN", plan.string()}}));
    ASSERT_EQ(call("save_config", {{"config", {{"dump_dir", layout.dump.string()}}}}).first, 200);
  }

  // Lets the waiting game end; true once its status reads "exited".
  bool end_game() {
    play_test::write_plan(flag, json::object());
    return game_exited();
  }

  std::pair<int, json> call(const std::string& command, const json& args = json::object()) {
    return installed.call(command, args);
  }

  bool game_exited() {
    for (int i = 0; i < 3000; ++i) {
      if (call("game_status").second["state"] == "exited") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

}  // namespace shell_test
