// The launcher core's commands through the test bridge, installed in a
// checkout of its own: the bridge takes its layout from where its executable
// sits and its settings from XDG_CONFIG_HOME.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/checkout_bridge.h"
#include "platform/fs.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Checks the commands that read and change the launcher's settings, by calling a running bridge
// and comparing its status and JSON answer. Where a command stores something, the test then reads
// the settings file or asks `get_config`, so the answer and the stored record are checked
// separately. The fixture must put its locale in place and start the bridge before a test body
// makes its first call.
class SettingsBridgeTest : public test_support::CheckoutBridgeTest {
 protected:
  void SetUp() override {
    CheckoutBridgeTest::SetUp();
    // The file holds no language code: the "de" that `list_locales` answers comes from the file's
    // name, and "Deutsch" from its `name` entry.
    test_support::write_text(bin / "locales" / "de.json", R"({"name": "Deutsch", "strings": {"a": "b"}})");
    // A fatal assertion inside a helper only leaves that helper. This wrapper passes it on, so
    // that no test body runs against a bridge that failed to start.
    ASSERT_NO_FATAL_FAILURE(start_bridge());
  }
};

TEST_F(SettingsBridgeTest, SettingsRoundTrip) {
  auto [status, config] = call("get_config");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(config.dump(), R"({"repo_dir":"","dump_dir":"","game_dir":"","jobs":0,"minimize_on_play":false,)"
                           R"("skip_update_check":false,"runner":"","lang":"","no_streamline":false,"unpack_dir":""})");

  auto [saved, nothing] = call("save_config", {{"config", {{"lang", "zh"}, {"jobs", 4}}}});
  EXPECT_EQ(saved, 200);
  EXPECT_TRUE(nothing.is_null());
  // Kept as the reference for the refusals below, each of which must leave the file byte for byte
  // the same.
  auto text = platform::read_file(settings);
  ASSERT_TRUE(text);
  // The whole record, every other key at its default.
  EXPECT_EQ(*text,
            "{\n"
            "  \"repo_dir\": \"\",\n"
            "  \"dump_dir\": \"\",\n"
            "  \"game_dir\": \"\",\n"
            "  \"jobs\": 4,\n"
            "  \"minimize_on_play\": false,\n"
            "  \"skip_update_check\": false,\n"
            "  \"runner\": \"\",\n"
            "  \"lang\": \"zh\",\n"
            "  \"no_streamline\": false,\n"
            "  \"unpack_dir\": \"\"\n"
            "}");

  // A number in quotes is not converted: "8" is refused for `jobs`, although 4 was accepted above.
  auto [refused, why] = call("save_config", {{"config", {{"jobs", "8"}}}});
  EXPECT_EQ(refused, 400);
  EXPECT_EQ(why, "invalid args `config` for command `save_config`: invalid type: string \"8\", expected u32");
  EXPECT_EQ(platform::read_file(settings), text);

  // A setting given twice is refused as the settings file refuses it; an
  // unknown key given twice is skipped like any unknown key.
  auto [repeated, twice] = bridge.call_with_body("save_config", R"({"config": {"lang": "de", "lang": "fr"}})");
  // The body goes out as text because a `json` object holds one value per key and could not carry
  // `lang` twice.
  EXPECT_EQ(repeated, 400);
  EXPECT_EQ(twice, "invalid args `config` for command `save_config`: duplicate field `lang`");
  EXPECT_EQ(platform::read_file(settings), text);
  auto [unknown, none] = bridge.call_with_body("save_config", R"({"config": {"x": 1, "x": 2, "lang": "fr"}})");
  EXPECT_EQ(unknown, 200);
  EXPECT_NE(platform::read_file(settings), text);
}

TEST_F(SettingsBridgeTest, OverviewFoldersAndTheirChoice) {
  const std::string game = (repo / "work" / "play").string();
  const std::string exe = (repo / "qm4/build/301/boot-mirel/qm4.exe").string();
  auto [status, overview] = call("get_overview");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(
      overview,
      json({{"repo_dir", repo.string()}, {"repo_ok", true}, {"game_dir", game}, {"exe", exe}, {"exe_exists", false}}));

  auto [got, folders] = call("get_folders");
  EXPECT_EQ(got, 200);
  // Free space differs between machines, so only its type is checked. Both values are then set to
  // 1, which lets the rest be compared as exact text.
  ASSERT_TRUE(folders["game"]["free"].is_number_unsigned()) << folders.dump();
  folders["game"]["free"] = folders["unpack"]["free"] = 1;
  // The two needs are 3 * 1024^3 = 3221225472 and 35 * 1024^3 = 37580963840.
  EXPECT_EQ(folders.dump(), R"({"game":{"path":")" + game + R"(","is_default":true,"free":1,"need":3221225472},)" +
                                R"("unpack":{"path":")" + (repo / "game/nup_dump").string() +
                                R"(","is_default":true,"free":1,"need":37580963840},"built":false})");

  const std::string chosen = (root / "games" / "qm4").string();
  // The spaces around the path must be gone from the answer and from what is stored.
  auto [set, after] = call("set_folder", {{"which", "game"}, {"path", "  " + chosen + " "}});
  EXPECT_EQ(set, 200);
  EXPECT_EQ(after["game"]["path"], chosen);
  EXPECT_EQ(after["game"]["is_default"], false);
  auto [refused, why] = call("set_folder", {{"which", "game"}, {"path", "games"}});
  EXPECT_EQ(refused, 400);
  EXPECT_EQ(why, "Choose a full folder path.");
  // Still the earlier choice: the refused relative path did not replace it.
  EXPECT_EQ(call("get_config").second["game_dir"], chosen);

  EXPECT_EQ(call("list_locales").second.dump(), R"([{"code":"de","name":"Deutsch"}])");
}

}  // namespace
