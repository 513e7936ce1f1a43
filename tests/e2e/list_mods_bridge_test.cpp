// The mod commands end to end: the test bridge copied into a release package
// folder (which is then also the game folder) over a library built there.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/file_bytes.h"
#include "common/installed_bridge.h"
#include "mods/library.h"
#include "platform/opener.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace mods_test;
using test_support::read_bytes;
using test_support::write_text;

// Builds a small mod library on disk, starts the bridge inside the game folder and checks the JSON
// that the mod commands answer, along with the files they write. The first test only reads: it
// changes files between calls to one running bridge, so each list_mods has to look at the disk
// again. The second changes the library through the bridge, and its steps build on each other: the
// saved order and the disabled mod decide what the later install reports.
TEST(ListModsOverBridge, AnswersTheLibraryView) {
  test_support::TempDir temp;
  const fs::path game = temp.path() / "Quamara PC";
  test_support::make_release(game);
  write_text(game / "exefs/main", module_header(id_bytes_of(MAIN_ID), 0x100, 0x4F00));
  const fs::path mods = game / "mods";
  write_text(mods / "ModA/exefs" / MAIN_PATCH_NAME, SMALL_IPS);
  write_text(mods / "ModA/romfs/Data/A.bin");
  write_text(mods / "ModA/cheats/AAAAAAAAAAAAAAAA.txt", "[Code]\n" + cheat_line(store(4, 0, 0x1134, {0xD503201F})));
  // The same file as ModA's Data/A.bin but for upper and lower case, so the two conflict; the view
  // reports the path in lower case.
  write_text(mods / "ModB/romfs/data/a.BIN");
  // This game version is what the view flags as version_mismatch for ModB.
  write_text(mods / "ModB/mod.json", R"({"name":"B","game":"3.0.2"})");
  // Against alphabetical order, so ModB at index 0 and as the conflict's winner can only come from
  // this setting.
  write_text(game / "vemo.ini", "[mods]\norder = ModB, ModA\n");
  write_text(mods / ".cheats_enabled.tsv", "ModA\tCode\n");
  // ips then the code cheat, ModA alone: recorded, so nothing to rebuild.
  write_text(game / "build/m3_applied.json",
             R"({"modules":{"main":"54524d84bec096e2fc0ad6c5a2148ac585b1b3c344727336b5a7095ede8bf861"}})");

  test_support::InstalledBridge bridge;
  // A fatal failure inside start() returns only from start() itself; the wrapper ends the test
  // here too.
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
  // Index 1 is ModA, the owner of the cheat just switched off.
  EXPECT_EQ(changed["mods"][1]["pending_rebuild"], true);

  // Saved choices nested far too deep are ignored like any damaged file, on
  // every visit, and so is a mod.json nested that deep.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  write_text(mods / ".mod_choices.json", R"({"ModA": {"x": )" + deep + "}}");
  write_text(mods / "ModB/mod.json", R"({"name": "B", "x": )" + deep + "}");
  // The second visit shows that the bridge survived the first one and still answers the same.
  for (int visit = 0; visit < 2; ++visit) {
    auto [deep_status, deep_view] = bridge.call("list_mods");
    ASSERT_EQ(deep_status, 200) << deep_view.dump();
    ASSERT_EQ(deep_view["mods"].size(), 2u);
    // The damaged mod stays in the list and carries the error, rather than failing the whole call.
    EXPECT_EQ(deep_view["mods"][0]["meta_error"], "Invalid mod.json: the text nests deeper than 512 levels");
  }
}

TEST(ModCommandsOverBridge, SaveInstallAndOpen) {
  test_support::TempDir temp;
  const fs::path game = temp.path() / "Quamara PC";
  test_support::make_release(game);
  write_text(game / "exefs/main", module_header(id_bytes_of(MAIN_ID), 0x100, 0x4F00));
  const fs::path mods = game / "mods";
  write_text(mods / "ModA/mod.json", R"({"options": {"hd": {"type": "toggle", "path": "opt/hd"}}})");
  write_text(mods / "ModB/romfs/b.bin");
  // A stand-in for the desktop's opener: records its address.
  const fs::path bin = temp.path() / "fake-bin";
  const fs::path record = temp.path() / "opened.txt";
  // The address goes to a temporary name first and is then renamed, so once the record exists it
  // is complete; the wait at the end of the test relies on that.
  write_text(bin / "xdg-open",
             "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$RECORD_TO.tmp\" && mv \"$RECORD_TO.tmp\" \"$RECORD_TO\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // May be null when PATH is unset; the fallback then keeps the script's own tools, such as mv,
  // within reach. The fake folder goes in front so that its xdg-open is found first.
  const char* path = ::getenv("PATH");

  test_support::InstalledBridge bridge;
  ASSERT_NO_FATAL_FAILURE(
      bridge.start(game, temp.path() / "config",
                   {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}, {"RECORD_TO", record.string()}}));

  // The dispatcher reads the record before the body runs.
  for (const auto& [input, why] :
       {std::pair{json(nullptr), "invalid type: null, expected struct SaveModsStateInput"},
        std::pair{json(7), "invalid type: integer `7`, expected struct SaveModsStateInput"},
        std::pair{json::parse(R"({"order": "ModA"})"), "invalid type: string \"ModA\", expected a sequence"}}) {
    auto [status, answer] = bridge.call("save_mods_state", {{"input", input}});
    EXPECT_EQ(status, 400);
    EXPECT_EQ(answer, "invalid args `input` for command `save_mods_state`: " + std::string(why));
  }
  // None of the refused calls may have left saved choices behind.
  EXPECT_FALSE(fs::exists(mods / ".mod_choices.json"));

  // Saves all three parts at once: the order, ModA disabled, and its toggle on. The boolean true
  // comes back in the view as the text "true".
  auto [saved_status, saved] = bridge.call(
      "save_mods_state",
      {{"input",
        json::parse(R"({"order": ["ModB", "ModA"], "disabled": ["ModA"], "choices": {"ModA": {"hd": true}}})")}});
  ASSERT_EQ(saved_status, 200) << saved.dump();
  EXPECT_EQ(saved["mods"][0]["folder"], "ModB");
  EXPECT_EQ(saved["mods"][1]["enabled"], false);
  EXPECT_EQ(saved["mods"][1]["options"][0]["value"], "true");
  // The file is written with CRLF line ends and the names are joined by a bare comma, unlike the
  // hand-written file in the first test.
  EXPECT_EQ(read_bytes(game / "vemo.ini"), "[mods]\r\norder = ModB,ModA\r\ndisabled = ModA\r\npending_rebuild = \r\n");
  // The header shows a backslash and a t as text, while the record below it has a real tab. ModA's
  // chosen folder is recorded although the mod is disabled.
  EXPECT_EQ(read_bytes(mods / ".mod_layers.tsv"),
            "# Auto-generated by QM4 VA2 Launcher. Format: <mod_folder>\\t<relative_subdir>\nModA\topt/hd\n");

  // The last part of this path becomes the mod's folder name. Its b.bin is also in ModB, which
  // gives the conflict checked below.
  const fs::path source = temp.path() / "picked/New Mod";
  write_text(source / "romfs/b.bin");
  auto [installed_status, installed] = bridge.call("install_mod_folder", {{"sourcePath", source.string()}});
  ASSERT_EQ(installed_status, 200) << installed.dump();
  // A mod that the saved order does not name comes after those it does, here at index 2.
  EXPECT_EQ(installed["mods"][2]["folder"], "New Mod");
  EXPECT_EQ(installed["conflicts"][0]["path"], "b.bin");
  // The same source again meets the folder made by the first install and is refused by name.
  auto [again_status, again] = bridge.call("install_mod_folder", {{"sourcePath", source.string()}});
  EXPECT_EQ(again_status, 400);
  EXPECT_EQ(again, "A mod named 'New Mod' already exists in " + mods.string() + ".");

  // ModA does exist, but a name that leads out of the mods folder is refused as a name.
  auto [bad_status, bad] = bridge.call("open_mod_folder", {{"name", "../ModA"}});
  EXPECT_EQ(bad_status, 400);
  EXPECT_EQ(bad, "Invalid mod folder name.");
  auto [open_status, opened] = bridge.call("open_mod_folder", {{"name", "New Mod"}});
  ASSERT_EQ(open_status, 200) << opened.dump();
  EXPECT_EQ(opened, nullptr);
  // The opener is a separate process that may finish after the call is answered, so wait up to
  // 1000 times 10 ms, or about ten seconds, for its record.
  for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The space in "New Mod" makes the address differ from the plain path; the final newline comes
  // from the script's printf.
  EXPECT_EQ(read_bytes(record), platform::file_uri(mods / "New Mod") + "\n");
}

}  // namespace
