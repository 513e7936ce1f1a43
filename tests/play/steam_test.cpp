/*
 * Checks the fixed Steam status and the refusals given when adding the game. One layout serves all
 * three calls, and each step lifts the obstacle that stopped the call before it.
 */
#include "play/steam.h"

#include <gtest/gtest.h>

#include "common/fake_game.h"
#include "common/layout_fixture.h"

namespace {

using namespace play_test;

TEST(Steam, StatusIsAllFalseAndAddingAnswersInOrder) {
  EXPECT_EQ(nlohmann::ordered_json(play::steam_status()).dump(),
            R"({"available":false,"running":false,"added":false})");
  test_support::TempDir tmp;
  PlayLayout layout = make_play_layout(tmp.path(), false);
  auto no_files = layout.config;
  no_files.dump_dir = "";
  EXPECT_EQ(play::add_to_steam(test_support::layout_of(layout.launcher, no_files)).error(),
            "Choose your game files first.");
  // The unchanged config is used from here on, so the missing program is now what stops the call.
  fs::remove(layout.exe);
  EXPECT_EQ(play::add_to_steam(test_support::layout_of(layout.launcher, layout.config)).error(),
            "jorv.exe is not built yet. Run Set up first.");
  install_fake_game(layout.exe);
  EXPECT_EQ(play::add_to_steam(test_support::layout_of(layout.launcher, layout.config)).error(),
            "Add to Steam is for Linux, where Steam runs jorv.exe with Proton.");
}

}  // namespace
