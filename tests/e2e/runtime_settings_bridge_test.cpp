// The runtime settings commands end to end: the test bridge copied into a
// release package folder (which is then also the game folder), called over
// HTTP like the page calls it.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "common/file_bytes.h"
#include "common/installed_bridge.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test_support::read_bytes;
using test_support::write_bytes;

// Each test gets a fresh package folder with its own running bridge. The tests put ini files in
// that folder, send commands through call() and compare the files byte for byte afterwards.
class RuntimeSettingsOverBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    m_package = m_temp.path() / "Quamara PC";
    fs::create_directories(m_package / "tools/python");
    fs::create_directories(m_temp.path() / "config");
    write_bytes(m_package / "tools/python/python.exe", "");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests need no check of
    // their own that the bridge is up.
    ASSERT_NO_FATAL_FAILURE(m_bridge.start(m_package, m_temp.path() / "config"));
  }

  // The status and the JSON answer of one command.
  std::pair<int, json> call(const std::string& command, const json& args) { return m_bridge.call(command, args); }

  // Declared before m_bridge and so destroyed after it: the folder outlives the bridge object that
  // was started in it.
  test_support::TempDir m_temp;
  fs::path m_package;
  test_support::InstalledBridge m_bridge;
};

// As a player keeps it after a few sessions of editing by hand.
const std::string VEMO =
    "; Quamara PC runtime settings\r\n"
    "; Lines starting with ; or # are comments and are kept.\r\n"
    "\r\n"
    "[General]\r\n"
    "log_path = \"D:\\Quamara logs\\run ; 1\"   ; quoted: it holds a semicolon\r\n"
    "\r\n"
    "[am]\r\n"
    "; docked or handheld\r\n"
    "op_mode=docked\r\n"
    "resolution = 1920x1080 ; output size\r\n"
    "\r\n"
    "[ GFX ]   # window and language\r\n"
    "window_width  = 1920\r\n"
    "window_height = 1080\r\n"
    "ui_language\t=\tauto\t# set by the launcher\r\n"
    "\r\n"
    "[audio]\r\n"
    "device =\r\n"
    "latency_ms = 40\r\n"
    "# channels = 6\r\n";

// Plain "\n" line ends and a key without spaces around "=", unlike most of VEMO, so a write that
// forced one style on both files would show.
const std::string CONTROLS = "[pad]\nlayout = xbox ; or nintendo\ndeadzone=0.15\n";

TEST_F(RuntimeSettingsOverBridge, ReadsAndWritesThePlayersFilesKeepingEverythingElse) {
  write_bytes(m_package / "vemo.ini", VEMO);
  write_bytes(m_package / "controls.ini", CONTROLS);

  // Setting values to what they already are keeps every byte.
  auto [same_status, same] =
      call("write_settings", {{"edits", json::parse(R"([["game", "general", "log_path", "D:\\Quamara logs\\run ; 1"],
          ["game", "Am", "op_mode", "docked"], ["controls", "pad", "deadzone", "0.15"]])")}});
  // These edits are arrays of file, section, key and value. "general" and "Am" still find
  // [General] and [am], and the log path is given without the quotes it has in the file.
  ASSERT_EQ(same_status, 200) << same;
  EXPECT_EQ(read_bytes(m_package / "vemo.ini"), VEMO);
  EXPECT_EQ(read_bytes(m_package / "controls.ini"), CONTROLS);

  auto [status, view] = call("read_settings", json::object());
  ASSERT_EQ(status, 200) << view;
  // Section names come back trimmed and in lower case, so "[ GFX ]" gives "gfx.window_width".
  // Quotes and trailing comments are gone, the commented-out channels line is absent, and keys are
  // sorted rather than in file order.
  json expected = json::parse(R"({"game_dir": "", "game_exists": true, "controls_exists": true,
      "game": {"am.op_mode": "docked", "am.resolution": "1920x1080", "audio.device": "", "audio.latency_ms": "40",
               "general.log_path": "D:\\Quamara logs\\run ; 1", "gfx.ui_language": "auto",
               "gfx.window_height": "1080", "gfx.window_width": "1920"},
      "controls": {"pad.deadzone": "0.15", "pad.layout": "xbox"}})");
  // The key is already in the parsed object, so assigning keeps it in first place; dump() compares
  // the order as well.
  expected["game_dir"] = m_package.string();
  EXPECT_EQ(view.dump(), expected.dump());

  auto [write_status, written] = call("write_settings", {{"edits", json::parse(R"([
      {"file": "game", "section": "am", "key": "resolution", "value": "2560x1440"},
      {"file": "game", "section": "gfx", "key": "ui_language", "value": "zh"},
      {"file": "game", "section": "audio", "key": "channels", "value": "2"},
      {"file": "game", "section": "quorle", "key": "upscaler", "value": "dlss"},
      {"file": "controls", "section": "pad", "key": "layout", "value": "nintendo"}])")}});
  ASSERT_EQ(write_status, 200) << written;
  EXPECT_EQ(written, json(nullptr));
  // The expected file is VEMO with a few replacements, so every byte outside them must survive.
  // The one resolution edit also changes window_width and window_height, which no edit names. The
  // new channels line goes right below its commented-out twin, which stays.
  std::string changed = VEMO;
  for (auto [from, to] : {std::pair<std::string, std::string>{"= 1920x1080 ;", "= 2560x1440 ;"},
                          {"window_width  = 1920", "window_width  = 2560"},
                          {"window_height = 1080", "window_height = 1440"},
                          {"\tauto\t#", "\tzh\t#"},
                          {"# channels = 6\r\n", "# channels = 6\r\nchannels = 2\r\n"}}) {
    auto at = changed.find(from);
    // Without this stop, a pattern missing from VEMO would make replace() throw on npos.
    ASSERT_NE(at, std::string::npos) << from;
    changed.replace(at, from.size(), to);
  }
  // [quorle] was in no section of the file, so it is added at the end after a blank line, with the
  // file's own "\r\n".
  EXPECT_EQ(read_bytes(m_package / "vemo.ini"), changed + "\r\n[quorle]\r\nupscaler = dlss\r\n");
  EXPECT_EQ(read_bytes(m_package / "controls.ini"), "[pad]\nlayout = nintendo ; or nintendo\ndeadzone=0.15\n");
}

TEST_F(RuntimeSettingsOverBridge, BeforeTheFirstGameStart) {
  auto [status, view] = call("read_settings", json::object());
  ASSERT_EQ(status, 200) << view;
  // Missing files are no error for reading: the status is 200 and both maps are empty.
  EXPECT_EQ(view["game_exists"], false);
  EXPECT_EQ(view["controls_exists"], false);
  EXPECT_EQ(view["game"], json::object());
  EXPECT_EQ(view["controls"], json::object());

  // nlohmann turns a braced list into an object only when each element is a pair starting with a
  // string. These have four strings each, so edits stays an array of arrays.
  auto [refused_status, refused] = call(
      "write_settings", {{"edits", {{"game", "gfx", "ui_language", "zh"}, {"controls", "pad", "layout", "xbox"}}}});
  EXPECT_EQ(refused_status, 400);
  EXPECT_EQ(refused, "controls.ini: does not exist yet. Start the game once so it creates it.");
  // The call is not all or nothing: the game edit is written, creating vemo.ini, although the
  // controls edit makes the whole answer a 400.
  EXPECT_EQ(read_bytes(m_package / "vemo.ini"), "[gfx]\r\nui_language = zh\r\n");
  EXPECT_FALSE(fs::exists(m_package / "controls.ini"));

  auto [bad_status, bad] = call("write_settings", json::parse(R"({"edits": [["game", "gfx", "ui_language"]]})"));
  EXPECT_EQ(bad_status, 400);
  EXPECT_EQ(bad,
            "invalid args `edits` for command `write_settings`: invalid length 3, expected struct Edit with 4 "
            "elements");
}

}  // namespace
