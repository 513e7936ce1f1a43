// clean_scan and clean_run as the page reaches them: the product's command
// table, the dispatcher and the settings file a player wrote.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "app/dispatch.h"
#include "common/fake_host.h"
#include "common/free_space.h"
#include "common/layout_fixture.h"
#include "common/places.h"
#include "core/config.h"
#include "nup/nup_fixture.h"
#include "platform/fs.h"

namespace {

namespace fs = std::filesystem;
using app::json;
using test_support::read_bytes;
using test_support::write_text;

class CleanCommand : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  test_support::FakeHost host;
  test_support::FreeSpaceFigure free_space;
  app::App state{host, test_support::places_in(tmp.path()), {.free_space = free_space.probe()}};
  app::Dispatcher dispatcher{app::product_commands(), state};

  Result<json> call(const std::string& name, json args = json::object()) {
    std::promise<Result<json>> answer;
    auto future = answer.get_future();
    dispatcher.dispatch({name, std::move(args)}, [&](Result<json> r) { answer.set_value(std::move(r)); });
    return future.get();
  }
};

// The unpack folder setting names the game folder's parent, so the unpack
// folder is the game folder: neither the clean-up nor an import may remove it.
TEST_F(CleanCommand, AnUnpackFolderThatIsTheGameFolderIsNeverRemoved) {
  const fs::path y = tmp.path() / "y";
  const fs::path game = y / "qm4-nup";
  test_support::make_release(state.places.launcher);
  write_text(game / "save/account/0001.sav", "save");
  write_text(game / "save-backups/0001.zip", "backup");
  write_text(game / "work/logs/run.log", "12");
  core::Config config;
  config.game_dir = game.string();
  config.unpack_dir = y.string();
  ASSERT_TRUE(core::save_config(state.places, config));

  const std::string reason = "removing this folder would delete " + game.string();
  auto scan = call("clean_scan");
  ASSERT_TRUE(scan) << scan.error();
  ASSERT_EQ(scan->size(), 2u);  // nup, logs
  EXPECT_EQ((*scan)[0].dump(),
            json({{"id", "nup"}, {"path", game.string()}, {"bytes", 12}, {"blocked", reason}}).dump());
  auto run = call("clean_run", {{"ids", {"nup", "logs"}}});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "nup: " + reason);
  EXPECT_FALSE(fs::exists(game / "work/logs"));
  EXPECT_EQ(read_bytes(game / "save/account/0001.sav"), "save");
  EXPECT_EQ(read_bytes(game / "save-backups/0001.zip"), "backup");

  // The import refuses the same folder by the same rule.
  free_space.set(std::uint64_t{40} << 30);
  const fs::path package = tmp.path() / "game.nup";
  nupgen::write_file(
      nupgen::build({nupgen::base(nupgen::folder("exefs", {nupgen::node(nupgen::file("main", "code"))}), nullptr)}),
      package.string());
  auto imported = call("import_nup", {{"path", package.string()}});
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "Clearing the unpack folder " + game.string() + " would delete " + game.string() +
                                  ". Choose another folder.");
  EXPECT_EQ(read_bytes(game / "save/account/0001.sav"), "save");
}

}  // namespace
