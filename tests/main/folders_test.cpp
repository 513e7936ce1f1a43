/*
 * Checks the choice of the game and unpack folders: what folders_view reports for a config, and
 * when set_folder refuses, stores or resets a path. Each test has its own repository with the
 * launcher folder inside it, and XDG_CONFIG_HOME keeps the saved settings within the temporary
 * folder. Since set_folder answers with a new view, tests compare that reply and also load the
 * config again to see what was really stored.
 */
#include "main/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/fake_host.h"
#include "common/layout_fixture.h"
#include "common/temp_dir.h"
#include "main/layout.h"

namespace {

namespace fs = std::filesystem;
using app::Config;

class FoldersTest : public ::testing::Test {
 protected:
  // The order of these members matters: the paths are derived from tmp, and state is constructed
  // from host.
  test_support::TempDir tmp;
  fs::path repo = tmp.path() / "repo";
  fs::path launcher = repo / "bin";
  testing_support::FakeHost host;
  app::App state{host};

  void SetUp() override {
    test_support::make_repo(repo);
    fs::create_directories(launcher);
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
  }
  // The variable belongs to the whole process, so leaving it set would point later tests at this
  // test's folder.
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

  fs::path settings_file() { return tmp.path() / "config" / "org.qm4va2.launcher" / "launcher.json"; }
};

TEST_F(FoldersTest, FreshInstallAndThenDoneWork) {
  auto view = app::folders_view(launcher, Config{});
  ASSERT_TRUE(view) << view.error();
  app::json j = *view;
  EXPECT_EQ(j["game"]["path"], (repo / "work/play").string());
  EXPECT_EQ(j["game"]["is_default"], true);
  // This is 3 * 2^30, and the unpack need below is 35 * 2^30. Both fall to 0 once the work is
  // done.
  EXPECT_EQ(j["game"]["need"], 3221225472ull);
  EXPECT_TRUE(j["game"]["free"].is_number_unsigned());
  EXPECT_EQ(j["unpack"]["path"], (repo / "game/nup_dump").string());
  EXPECT_EQ(j["unpack"]["need"], 37580963840ull);
  EXPECT_EQ(j["built"], false);
  // Key order is part of the reply.
  auto keys = [](const app::json& object) {
    std::string out;
    for (const auto& [k, v] : object.items()) out += k + ",";
    return out;
  };
  EXPECT_EQ(keys(j), "game,unpack,built,");
  EXPECT_EQ(keys(j["game"]), "path,is_default,free,need,");

  // The built program and the .nup_done file stand for finished work. Both exist before the next
  // view, so this test does not show which of them clears which need.
  test_support::write_text(app::build_output_exe(repo));
  test_support::write_text(repo / "game/nup_dump/.nup_done", "id");
  view = app::folders_view(launcher, Config{});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->game.need, 0u);
  EXPECT_EQ(view->unpack.need, 0u);
  EXPECT_TRUE(view->built);
}

TEST_F(FoldersTest, MissingFolderIsMeasuredAtItsNearestAncestor) {
  // None of the three levels exists, so the measurement has to climb to the temporary folder.
  EXPECT_TRUE(app::free_space_at(tmp.path() / "not" / "yet" / "made"));
  Config c;
  c.game_dir = (tmp.path() / "later" / "qm4").string();
  auto view = app::folders_view(launcher, c);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->game.is_default);
  EXPECT_TRUE(view->game.free);
  // Asking for a view must not create the chosen folder.
  EXPECT_FALSE(fs::exists(tmp.path() / "later"));
}

TEST_F(FoldersTest, RefusalsComeInTheirOrder) {
  play::GameStatus game;
  game.state = "running";
  setup::SetupProgress build;
  build.state = "running";
  struct Case {
    const char* which;
    const char* path;
    bool game_running, build_running;
    const char* error;
  };
  // The first row breaks every rule at once and later rows remove one cause at a time, which fixes
  // the order: running game, running build, path, folder name. " / " and "//." both count as the
  // root. A blank path normally means a reset, but with an unknown folder name it is still
  // refused.
  const Case cases[] = {
      {"nonsense", "relative", true, true, "Close the game first."},
      {"nonsense", "relative", false, true, "Wait until the build has finished."},
      {"nonsense", "relative", false, false, "Choose a full folder path."},
      {"game", "./here", false, false, "Choose a full folder path."},
      {"game", "~/games", false, false, "Choose a full folder path."},
      {"game", " / ", false, false, "Choose a folder, not the root of a drive (for example D:/Games/QM4)."},
      {"game", "//.", false, false, "Choose a folder, not the root of a drive (for example D:/Games/QM4)."},
      {"Game", "/games", false, false, "unknown folder"},
      {"Game", "  ", false, false, "unknown folder"},
  };
  for (const auto& c : cases) {
    // Both states are set for each row, so a running game or build does not carry over to the next
    // one.
    state.play.set(c.game_running ? game : play::GameStatus{});
    state.setup->set_status(c.build_running ? build : setup::SetupProgress{});
    auto r = app::set_folder(state, launcher, c.which, c.path);
    ASSERT_FALSE(r) << c.which << " " << c.path;
    EXPECT_EQ(r.error(), c.error) << c.which << " " << c.path;
  }
  // None of the refusals may have saved anything.
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(FoldersTest, ChoiceIsTrimmedStoredAndResettable) {
  Config before;
  // A language is saved first to show that choosing a folder keeps the other settings.
  before.lang = "de";
  ASSERT_TRUE(app::save_config_file(before));

  auto view = app::set_folder(state, launcher, "game", " \t/games/qm4 \n");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->game.path, "/games/qm4");
  EXPECT_FALSE(view->game.is_default);
  Config stored = app::load_config();
  EXPECT_EQ(stored.game_dir, "/games/qm4");
  EXPECT_EQ(stored.lang, "de");

  // The root is refused for the game, but for unpacking it is accepted and a folder below it is
  // used: "/" becomes "/qm4-nup".
  view = app::set_folder(state, launcher, "unpack", "/");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->unpack.path, "/qm4-nup");

  // Blank text resets the choice. An empty path is stored, and the view works out the default from
  // the repository.
  view = app::set_folder(state, launcher, "game", "   ");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->game.is_default);
  EXPECT_EQ(view->game.path, (repo / "work/play").string());
  EXPECT_EQ(app::load_config().game_dir, "");
}

TEST_F(FoldersTest, WithoutRepositoryTheChoiceIsStoredYetTheViewFails) {
  const fs::path lone = tmp.path() / "lone";
  fs::create_directories(lone);
  // The choice is saved before the view is built, so an error here does not mean that the setting
  // was left unchanged.
  auto view = app::set_folder(state, lone, "game", "/games/qm4");
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), app::REPO_NOT_FOUND);
  EXPECT_EQ(app::load_config().game_dir, "/games/qm4");
}

}  // namespace
