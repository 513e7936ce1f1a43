// The runtime settings commands through the product's command table, with
// the launcher settings in a private configuration folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "app/dispatch.h"
#include "common/fake_host.h"
#include "common/file_bytes.h"
#include "common/places.h"
#include "common/printers.h"
#include "common/temp_dir.h"
#include "core/config.h"
#include "core/layout.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Sends read_settings and write_settings through the product's command table, as the page would,
// and compares the answers and the ini files on disk byte for byte. SetUp builds a repository and
// a game folder in a temporary directory and saves a launcher configuration naming both, so the
// commands find their folders through the saved record. The tests plant files, dispatch by command
// name and read the files back.
class RuntimeSettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    m_repo = m_temp.path() / "repo";
    m_game = m_temp.path() / "my game";
    // Empty files are enough here: the repository is recognised by these paths existing.
    for (const char* marker : {"qm4/recomp/qm4va2/config.py", "third_party/jorv-recomp/runtime/CMakeLists.txt"}) {
      fs::create_directories((m_repo / marker).parent_path());
      std::ofstream(m_repo / marker) << "";
    }
    fs::create_directories(m_game);
    core::Config config;
    config.repo_dir = m_repo.string();
    // The spaces around the path are deliberate. The tests find the written files in m_game
    // itself, so the commands must trim the setting before using it.
    config.game_dir = "  " + m_game.string() + " ";
    ASSERT_TRUE(core::save_config(m_app.places, config));
  }

  Result<json> call(const std::string& name, json args) {
    std::optional<Result<json>> answer;
    m_dispatcher.dispatch({name, std::move(args)}, [&](Result<json> r) { answer = std::move(r); });
    EXPECT_TRUE(answer) << "a synchronous command answers before dispatch returns";
    // EXPECT_TRUE does not stop the test, so an empty answer becomes an error instead of being
    // dereferenced.
    return answer ? *answer : fail_text("no answer");
  }
  void write(const std::string& name, const std::string& bytes) { test_support::write_bytes(m_game / name, bytes); }
  std::string read(const std::string& name) { return test_support::read_bytes(m_game / name); }

  test_support::TempDir m_temp;
  fs::path m_repo, m_game;
  test_support::FakeHost m_host;
  // m_temp must be declared earlier, because its path is used here, and the dispatcher later,
  // because it is built on this App.
  App m_app{m_host, test_support::places_in(m_temp.path())};
  Dispatcher m_dispatcher{product_commands(), m_app};
};

TEST_F(RuntimeSettingsCommands, ReadAndWriteInTheConfiguredGameFolder) {
  write("vemo.ini", "; mine\r\n[gfx]\r\nui_language = auto ; page sets this\r\n");
  write("controls.ini", "[pad]\nlayout=xbox\n");
  // An edit may be an object, whose unknown keys are ignored, or an array in the order file,
  // section, key, value.
  auto edits = json::parse(R"([
      {"file": "game", "section": "gfx", "key": "ui_language", "value": "zh", "extra": 1},
      ["controls", "pad", "layout", "nintendo"],
      ["game", "am", "resolution", "1920x1080"]])");
  auto written = call("write_settings", json{{"edits", edits}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, json(nullptr));
  // Setting am.resolution to 1920x1080 also writes window_width 1920 and window_height 1080 into
  // [gfx]. New lines take the file's CRLF endings, and the comments stay in place.
  EXPECT_EQ(read("vemo.ini"),
            "; mine\r\n[gfx]\r\nui_language = zh ; page sets this\r\nwindow_width = 1920\r\nwindow_height = 1080\r\n"
            "\r\n[am]\r\nresolution = 1920x1080\r\n");
  EXPECT_EQ(read("controls.ini"), "[pad]\nlayout=nintendo\n");

  auto view = call("read_settings", json::object());
  ASSERT_TRUE(view) << view.error();
  json expected = json::parse(R"({"game_dir": "", "game_exists": true, "controls_exists": true,
      "game": {"am.resolution": "1920x1080", "gfx.ui_language": "zh", "gfx.window_height": "1080",
               "gfx.window_width": "1920"},
      "controls": {"pad.layout": "nintendo"}})");
  // Filled in after parsing, so a path with backslashes needs no JSON escaping. The key keeps its
  // place, which matters because the dumps are compared as text.
  expected["game_dir"] = m_game.string();
  EXPECT_EQ(view->dump(), expected.dump());
}

TEST_F(RuntimeSettingsCommands, MalformedEditsAreRefusedBeforeTheBody) {
  struct Row {
    const char* edits;
    const char* reason;
  };
  // The reader's own cases are in the ini tests; here its reason reaches the page.
  for (const Row& r : {Row{"null", "invalid type: null, expected a sequence"},
                       Row{R"([{"file": "game", "section": "s", "key": "k"}])", "missing field `value`"}}) {
    SCOPED_TRACE(r.edits);
    auto answer = call("write_settings", json{{"edits", json::parse(r.edits)}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string("invalid args `edits` for command `write_settings`: ") + r.reason);
  }
  auto missing = call("write_settings", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `edits` for command `write_settings`: command write_settings missing required key edits");
  // A refused call leaves no file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(m_game / "vemo.ini"));
}

TEST_F(RuntimeSettingsCommands, NoRepositoryAnswersItsMessage) {
  core::Config config;
  // This record also leaves game_dir empty, yet the repository error is the one reported.
  config.repo_dir = m_game.string();  // lacks the markers
  ASSERT_TRUE(core::save_config(m_app.places, config));
  for (const char* command : {"read_settings", "write_settings"}) {
    auto answer = call(command, json{{"edits", json::array({{"game", "s", "k", "v"}})}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), core::REPO_NOT_FOUND);
  }
  EXPECT_FALSE(fs::exists(m_game / "vemo.ini"));
}

}  // namespace
}  // namespace app
