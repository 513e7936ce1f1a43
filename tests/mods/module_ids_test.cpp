// Module ids from the game's ExeFS folder in both layouts, the dump's folder
// as the fallback, and the first supported build when main has no header.

#include "mods/module_ids.h"

#include <gtest/gtest.h>

#include "common/game_files.h"
#include "common/layout_fixture.h"
#include "mods/encoders.h"

namespace {

namespace fs = std::filesystem;
using namespace mods_test;
using test_support::layout_of;
using test_support::write_text;

const std::string ID_A = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string ID_B = std::string(64, 'e');

TEST(ModuleIds, ReleaseLayoutReadsTheGameFoldersExefs) {
  test_support::TempDir temp;
  const fs::path launcher = temp.path() / "pkg";
  test_support::make_release(launcher);
  write_text(launcher / "exefs/main", module_header(id_bytes_of(ID_A), 0x100, 0x4F00) + "rest of the module");
  write_text(launcher / "exefs/sdk", module_header(id_bytes_of(ID_B), 0, 0));
  write_text(launcher / "exefs/subsdk0", module_header(id_bytes_of(ID_B), 0, 0).substr(0, 95));
  write_text(launcher / "exefs/rtld", module_header(id_bytes_of(ID_B), 0, 0, "NRO0"));

  auto ids = mods::load_module_ids(layout_of(launcher), false);
  EXPECT_EQ(ids.root, launcher);
  EXPECT_EQ(ids.build_ids, (std::map<std::string, std::string>{{"main", ID_A}, {"sdk", ID_B}}));
  EXPECT_EQ(ids.main_text_end, 0x5000u);
  EXPECT_FALSE(ids.game_running);

  EXPECT_TRUE(mods::load_module_ids(layout_of(launcher), true).game_running);
}

TEST(ModuleIds, CheckoutDumpAndSupportedBuildFallbacks) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  test_support::make_repo(repo);

  // No header anywhere: the first supported build, lowered and padded.
  test_support::write_supported_builds(repo, std::string(40, 'B') + " 3.0.1\n" + std::string(40, 'C') + " x\n");
  auto ids = mods::load_module_ids(layout_of(repo), false);
  EXPECT_EQ(ids.root, repo / "work" / "play");
  EXPECT_EQ(ids.build_ids.at("main"), std::string(40, 'b') + std::string(24, '0'));
  EXPECT_EQ(ids.main_text_end, 0u);

  // The chosen dump's ExeFS folder when the checkout's own has no main.
  const fs::path dump = temp.path() / "dump";
  test_support::make_game_files(dump, std::string(40, 'C'));
  core::Config config;
  config.dump_dir = dump.string();
  ids = mods::load_module_ids(layout_of(repo, config), false);
  EXPECT_EQ(ids.build_ids.at("main"), std::string(40, 'c') + std::string(24, '0'));

  // The checkout's own folder first.
  write_text(repo / "game/dump/exefs/main", module_header(id_bytes_of(ID_A), 0x100, 0x200));
  ids = mods::load_module_ids(layout_of(repo, config), false);
  EXPECT_EQ(ids.build_ids.at("main"), ID_A);
  EXPECT_EQ(ids.main_text_end, 0x300u);
}

}  // namespace
