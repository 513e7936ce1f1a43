// The saves commands end to end through the test bridge, in a release package
// and in a checkout: overview, backup, restore, delete, import, and the busy
// guard while the stand-in game runs.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "common/file_bytes.h"
#include "e2e/bridge_with_game.h"

namespace {

using namespace shell_test;
using SavesBridge = BridgeWithGame;

TEST_P(SavesBridge, Commands) {
  const bool release = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  const fs::path save = release ? layout.game / "save" : layout.repo / "work/save-qm4qr";
  const fs::path backups = layout.game / "save-backups";

  auto [status, overview] = call("saves_overview");
  ASSERT_EQ(status, 200) << overview;
  EXPECT_EQ(overview.dump(), json({{"save_dir", save.string()},
                                   {"backup_dir", backups.string()},
                                   {"files", json::array()},
                                   {"backups", json::array()}})
                                 .dump());
  EXPECT_EQ(call("backup_saves"), std::make_pair(400, json("There are no saves to back up yet.")));

  test_support::write_text(save / "account/user/slot1.sav", "first");
  auto [made, id] = call("backup_saves");
  ASSERT_EQ(made, 200) << id;
  test_support::write_text(save / "account/user/slot1.sav", "second");
  overview = call("saves_overview").second;
  ASSERT_EQ(overview["files"].size(), 1u);
  EXPECT_EQ(overview["files"][0]["rel"], "account/user/slot1.sav");
  ASSERT_EQ(overview["backups"].size(), 1u);
  EXPECT_EQ(overview["backups"][0]["id"], id);

  auto [restored, safety] = call("restore_saves", {{"id", id}});
  ASSERT_EQ(restored, 200) << safety;
  // The safety backup is named by the time of the restore, which on a busy
  // machine may be a second later than the backup's.
  const std::string suffix = "-before-restore";
  ASSERT_TRUE(safety.is_string());
  const std::string safety_name = safety.get<std::string>();
  ASSERT_TRUE(safety_name.ends_with(suffix)) << safety_name;
  const std::string safety_time = safety_name.substr(0, safety_name.size() - suffix.size());
  EXPECT_EQ(safety_time.size(), id.get<std::string>().size()) << safety_name;
  EXPECT_GE(safety_time, id.get<std::string>()) << safety_name;
  EXPECT_EQ(test_support::read_bytes(save / "account/user/slot1.sav"), "first");
  EXPECT_EQ(call("delete_save_backup", {{"id", safety}}), std::make_pair(200, json(nullptr)));
  EXPECT_FALSE(fs::exists(backups / safety.get<std::string>()));
  EXPECT_EQ(call("restore_saves", {{"id", "../save"}}), std::make_pair(400, json("That is not a backup name.")));

  // The import writes into the game folder's account folder in both layouts.
  test_support::write_text(root / "loose/deeper/SLOT9.SAV", "imported");
  auto [imported, summary] = call("import_saves", {{"path", (root / "loose").string()}});
  ASSERT_EQ(imported, 200) << summary;
  const fs::path target =
      release ? save / "account/user" : layout.game / "save/account" / "0100000000000000635232534e344d51";
  EXPECT_EQ(summary, "1 of 1 save file(s) copied into " + target.string() + " (restart the game to see them)");
  EXPECT_EQ(test_support::read_bytes(target / "SLOT9.SAV"), "imported");

  // While the game runs only the three changing commands are refused.
  ASSERT_EQ(call("play"), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(call("backup_saves"), std::make_pair(400, json("Close the game first.")));
  EXPECT_EQ(call("restore_saves", {{"id", id}}), std::make_pair(400, json("Close the game first.")));
  EXPECT_EQ(call("delete_save_backup", {{"id", id}}), std::make_pair(400, json("Close the game first.")));
  EXPECT_EQ(call("saves_overview").first, 200);
  EXPECT_EQ(call("import_saves", {{"path", (root / "loose").string()}}).first, 200);
  ASSERT_TRUE(end_game());
  EXPECT_EQ(call("delete_save_backup", {{"id", id}}), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(call("saves_overview").second["backups"].size(), release ? 1u : 0u);  // the release import's backup
}

INSTANTIATE_TEST_SUITE_P(Layouts, SavesBridge, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Release" : "Checkout"; });

}  // namespace
