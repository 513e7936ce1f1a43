// `clean_scan` and `clean_run` end to end through the test bridge, in a
// release package and in a checkout, with the busy guard while the game runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/bridge_with_game.h"

namespace {

using namespace shell_test;
using CleanBridge = BridgeWithGame;

// Lays out three kinds of leftovers, scans them, tries to clean while the game runs, then cleans
// for real and scans again. It runs once per layout, since the build and unpack folders lie
// elsewhere in a checkout than in a release. The files hold 3, 2 and 1 bytes, so each item is told
// apart by its size and the full run must answer 6.
TEST_P(CleanBridge, ScanAndRun) {
  const bool release = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  const fs::path build = release ? layout.game / "build/obj" : layout.repo / "qm4/build/301/obj";
  test_support::write_text(build / "x.o", "123");
  test_support::write_text(layout.game / "qm4.dmp", "45");
  const fs::path unpack = release ? layout.game / "nup_dump" : layout.repo / "game/nup_dump";
  test_support::write_text(unpack / "romfs/a", "6");

  auto [status, items] = call("clean_scan");
  ASSERT_EQ(status, 200) << items;
  EXPECT_EQ(
      items.dump(),
      json::array({{{"id", "build"}, {"path", build.string()}, {"bytes", 3}, {"blocked", nullptr}},
                   {{"id", "nup"}, {"path", unpack.string()}, {"bytes", 1}, {"blocked", nullptr}},
                   {{"id", "logs"}, {"path", (layout.game / "qm4.dmp").string()}, {"bytes", 2}, {"blocked", nullptr}}})
          .dump());

  ASSERT_EQ(call("play"), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(call("clean_run", {{"ids", {"build"}}}), std::make_pair(400, json("Close the game first.")));
  EXPECT_EQ(call("clean_scan").first, 200);
  ASSERT_TRUE(end_game());
  // The refused run must have deleted nothing.
  EXPECT_TRUE(fs::exists(build / "x.o"));

  // The ids come in another order than the scan lists them; the answer is the bytes freed, 3 + 2 +
  // 1.
  EXPECT_EQ(call("clean_run", {{"ids", {"build", "logs", "nup"}}}), std::make_pair(200, json(6)));
  EXPECT_FALSE(fs::exists(build));
  EXPECT_FALSE(fs::exists(unpack));
  EXPECT_FALSE(fs::exists(layout.game / "qm4.dmp"));
  // Cleaning the build item removes the object folder but must leave the game's executable.
  EXPECT_TRUE(fs::exists(layout.exe));
  EXPECT_EQ(call("clean_scan"), std::make_pair(200, json::array()));
  EXPECT_EQ(call("clean_run", {{"ids", json::array()}}), std::make_pair(200, json(0)));
}

INSTANTIATE_TEST_SUITE_P(Layouts, CleanBridge, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Release" : "Checkout"; });

}  // namespace
