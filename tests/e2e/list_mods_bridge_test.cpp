// `list_mods` end to end: the test bridge copied into a release package
// folder (which is then also the game folder) over a library built there.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/installed_bridge.h"
#include "mods/library.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace mods_test;
using test_support::write_text;

TEST(ListModsOverBridge, AnswersTheLibraryView) {
  test_support::TempDir temp;
  const fs::path game = temp.path() / "Quamara PC";
  test_support::make_release(game);
  write_text(game / "exefs/main", module_header(id_bytes_of(MAIN_ID), 0x100, 0x4F00));
  const fs::path mods = game / "mods";
  write_text(mods / "ModA/exefs" / MAIN_PATCH_NAME, SMALL_IPS);
  write_text(mods / "ModA/romfs/Data/A.bin");
  write_text(mods / "ModA/cheats/AAAAAAAAAAAAAAAA.txt", "[Code]\n" + cheat_line(store(4, 0, 0x1134, {0xD503201F})));
  write_text(mods / "ModB/romfs/data/a.BIN");
  write_text(mods / "ModB/mod.json", R"({"name":"B","game":"3.0.2"})");
  write_text(game / "vemo.ini", "[mods]\norder = ModB, ModA\n");
  write_text(mods / ".cheats_enabled.tsv", "ModA\tCode\n");
  // ips then the code cheat, ModA alone: recorded, so nothing to rebuild.
  write_text(game / "build/m3_applied.json",
             R"({"modules":{"main":"54524d84bec096e2fc0ad6c5a2148ac585b1b3c344727336b5a7095ede8bf861"}})");

  test_support::InstalledBridge bridge;
  ASSERT_NO_FATAL_FAILURE(bridge.start(game, temp.path() / "config"));
  auto [status, view] = bridge.call("list_mods");
  ASSERT_EQ(status, 200) << view.dump();
  EXPECT_EQ(view["mods_dir"], mods.string());
  EXPECT_EQ(view["game_running"], false);
  EXPECT_EQ(view["needs_rebuild"], false);
  ASSERT_EQ(view["mods"].size(), 2u);
  EXPECT_EQ(view["mods"][0]["folder"], "ModB");
  EXPECT_EQ(view["mods"][0]["version_mismatch"], true);
  EXPECT_EQ(view["mods"][1]["caps"]["code_patches"], 1);
  EXPECT_EQ(view["mods"][1]["caps"]["cheats_code"], 1);
  EXPECT_EQ(view["mods"][1]["cheats"][0]["enabled"], true);
  EXPECT_EQ(view["conflicts"], json::parse(R"([{"path":"data/a.bin","winner":"ModB","losers":["ModA"]}])"));

  // Switching the code cheat off changes main's patch set.
  write_text(mods / ".cheats_enabled.tsv", "");
  auto [again, changed] = bridge.call("list_mods");
  ASSERT_EQ(again, 200);
  EXPECT_EQ(changed["rebuild_modules"], json::parse(R"(["main"])"));
  EXPECT_EQ(changed["mods"][1]["pending_rebuild"], true);
}

}  // namespace
