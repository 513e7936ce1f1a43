/*
 * Checks how a folder choice is vetted, stored and shown, with a temporary repository whose bin
 * folder stands in as the launcher's place. Some tests build the view straight from a layout;
 * others go through set_folder, which checks the path, saves the settings and then returns the new
 * view or an error. Reading the settings back with load_config tests the stored choice apart from
 * the reply.
 */
#include "setup/folders.h"

#include <gtest/gtest.h>

#include "common/layout_fixture.h"
#include "common/temp_dir.h"
#include "core/layout.h"

namespace {

namespace fs = std::filesystem;
using core::Config;

// A full path's start: the root on Linux, a drive's root on Windows.
#ifdef _WIN32
const std::string ROOT = "D:";
#else
const std::string ROOT;
#endif

class FoldersTest : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  // Members are initialised in declaration order, so tmp has to stay above the paths built from
  // it.
  fs::path repo = tmp.path() / "repo";
  fs::path launcher = repo / "bin";
  core::Places places{launcher, tmp.path() / "config" / "org.qm4va2.launcher"};

  void SetUp() override {
    test_support::make_repo(repo);
    fs::create_directories(launcher);
  }

  // Must name the same folder as the second path in places, or the check that refusals leave no
  // file would pass without testing anything.
  fs::path settings_file() { return tmp.path() / "config" / "org.qm4va2.launcher" / "launcher.json"; }
};

TEST_F(FoldersTest, FreshInstallAndThenDoneWork) {
  auto view = setup::folders_view(test_support::layout_of(launcher));
  nlohmann::ordered_json j = view;
  EXPECT_EQ(j["game"]["path"], (repo / "work/play").generic_string());
  EXPECT_EQ(j["game"]["is_default"], true);
  EXPECT_EQ(j["game"]["need"], 3221225472ull);
  EXPECT_TRUE(j["game"]["free"].is_number_unsigned());
  EXPECT_EQ(j["unpack"]["path"], (repo / "game/nup_dump").generic_string());
  EXPECT_EQ(j["unpack"]["need"], 37580963840ull);
  EXPECT_EQ(j["built"], false);
  // Key order is part of the reply.
  auto keys = [](const nlohmann::ordered_json& object) {
    std::string out;
    for (const auto& [k, v] : object.items()) out += k + ",";
    return out;
  };
  EXPECT_EQ(keys(j), "game,unpack,built,");
  EXPECT_EQ(keys(j["game"]), "path,is_default,free,need,");

  // With the built program and the marker file both in place, neither folder needs more room and
  // the view reports a finished build.
  test_support::write_text(core::build_output_exe(repo));
  test_support::write_text(repo / "game/nup_dump/.nup_done", "id");
  view = setup::folders_view(test_support::layout_of(launcher));
  EXPECT_EQ(view.game.need, 0u);
  EXPECT_EQ(view.unpack.need, 0u);
  EXPECT_TRUE(view.built);
}

TEST_F(FoldersTest, MissingFolderIsMeasuredAtItsNearestAncestor) {
  EXPECT_TRUE(platform::free_space(tmp.path() / "not" / "yet" / "made"));
  Config c;
  c.game_dir = (tmp.path() / "later" / "qm4").string();
  auto view = setup::folders_view(test_support::layout_of(launcher, c));
  EXPECT_FALSE(view.game.is_default);
  EXPECT_TRUE(view.game.free);
  EXPECT_FALSE(fs::exists(tmp.path() / "later"));
}

TEST_F(FoldersTest, RefusalsComeInTheirOrder) {
  struct Case {
    const char* which;
    std::string path;
    const char* error;
  };
  // Rows with two faults pin the order of the checks: a NUL is reported before a relative path,
  // and a relative path before an unknown folder name. The explicit lengths keep the NUL inside
  // the string, since building it from a bare literal would stop there.
  const Case cases[] = {
      {"unpack", std::string("/victim\0/anything", 18), "The path holds a NUL character."},
      {"nonsense", std::string("relative\0", 9), "The path holds a NUL character."},
      {"nonsense", "relative", "Choose a full folder path."},
      {"game", "./here", "Choose a full folder path."},
      {"game", "~/games", "Choose a full folder path."},
      {"game", " " + ROOT + "/ ", "Choose a folder, not the root of a drive (for example D:/Games/QM4)."},
      {"game", ROOT + "//.", "Choose a folder, not the root of a drive (for example D:/Games/QM4)."},
      {"Game", ROOT + "/games", "unknown folder"},
      {"Game", "  ", "unknown folder"},
  };
  for (const auto& c : cases) {
    auto r = setup::set_folder(places, c.which, c.path);
    ASSERT_FALSE(r) << c.which << " " << c.path;
    EXPECT_EQ(r.error(), c.error) << c.which << " " << c.path;
  }
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(FoldersTest, ChoiceIsTrimmedStoredAndResettable) {
  Config before;
  before.lang = "de";
  ASSERT_TRUE(core::save_config(places, before));

  auto view = setup::set_folder(places, "game", " \t" + ROOT + "/games/qm4 \n");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->game.path, ROOT + "/games/qm4");
  EXPECT_FALSE(view->game.is_default);
  Config stored = core::load_config(places);
  EXPECT_EQ(stored.game_dir, ROOT + "/games/qm4");
  EXPECT_EQ(stored.lang, "de");

  // A drive's root is refused for the game folder but accepted here, with qm4-nup added beneath
  // it.
  view = setup::set_folder(places, "unpack", ROOT + "/");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->unpack.path, ROOT + "/qm4-nup");

  // A blank path clears the stored choice, so the view falls back to the default inside the
  // repository.
  view = setup::set_folder(places, "game", "   ");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->game.is_default);
  EXPECT_EQ(view->game.path, (repo / "work/play").generic_string());
  EXPECT_EQ(core::load_config(places).game_dir, "");
}

TEST_F(FoldersTest, WithoutRepositoryTheChoiceIsStoredYetTheViewFails) {
  const fs::path lone = tmp.path() / "lone";
  fs::create_directories(lone);
  // The launcher folder lies outside a repository while the settings folder stays the same, so the
  // saved choice can be read back through places even though the view fails.
  auto view = setup::set_folder({lone, places.settings}, "game", ROOT + "/games/qm4");
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), core::REPO_NOT_FOUND);
  EXPECT_EQ(core::load_config(places).game_dir, ROOT + "/games/qm4");
}

}  // namespace
