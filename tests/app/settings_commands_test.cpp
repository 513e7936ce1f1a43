// The launcher core's commands as the page reaches them: through the
// product's command table and the dispatcher.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "app/dispatch.h"
#include "common/fake_host.h"
#include "common/places.h"
#include "common/printers.h"
#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "core/config.h"
#include "core/layout.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace {

namespace fs = std::filesystem;
using app::json;

// Drives the launcher's configuration, folder, locale and picker commands by name and checks both
// the JSON answers and the launcher.json they leave behind. Each test gets its own App over a
// temporary directory, so a record saved through core::save_config or a command is what later
// calls in that test read. Game and build states are set directly on the App, and picker results
// are planted in the fake host, so no real process or dialog is needed. Members are initialised in
// declaration order: the App needs the directory and the host, and the dispatcher needs the App.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  test_support::FakeHost host;
  app::App state{host, test_support::places_in(tmp.path())};
  app::Dispatcher dispatcher{app::product_commands(), state};
  fs::path folder = tmp.path() / "config" / "org.qm4va2.launcher";
  fs::path file = folder / "launcher.json";

  test_support::ScopedEnv env;

  // Waits on a future, so it serves commands that answer at once as well as those that run as
  // tasks. A command that gave no answer would block the test here.
  Result<json> call(const std::string& name, json args = json::object()) {
    std::promise<Result<json>> answer;
    auto future = answer.get_future();
    dispatcher.dispatch({name, std::move(args)}, [&](Result<json> r) { answer.set_value(std::move(r)); });
    return future.get();
  }
  std::string file_text() { return platform::read_file(file).value_or("<none>"); }
};

// Reading the configuration answers the defaults and creates the folder, but leaves the file to
// the first save. The dump also fixes the order of the keys.
TEST_F(SettingsCommandsTest, GetConfigWithoutAFileMakesOnlyTheFolder) {
  auto got = call("get_config");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), R"({"repo_dir":"","dump_dir":"","game_dir":"","jobs":0,"minimize_on_play":false,)"
                         R"("skip_update_check":false,"runner":"","lang":"","no_streamline":false,"unpack_dir":""})");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsCommandsTest, SetFolderIsRefusedWhileTheGameOrABuildRuns) {
  play::GameStatus game;
  game.state = play::GameState::running;
  setup::SetupProgress build;
  build.state = core::RunState::running;
  state.play.set(game);
  state.setup->set_status(build);
  // Both arguments are bad, so each answer below shows which check comes first: the running game,
  // then the build, then the path. The unknown "which" is not what gets reported.
  const json args = {{"which", "nonsense"}, {"path", "relative"}};
  EXPECT_EQ(call("set_folder", args).error(), "Close the game first.");
  // The game has to be cleared first, or its refusal would keep hiding the one for the build.
  state.play.set(play::GameStatus{});
  EXPECT_EQ(call("set_folder", args).error(), "Wait until the build has finished.");
  state.setup->set_status(setup::SetupProgress{});
  EXPECT_EQ(call("set_folder", args).error(), "Choose a full folder path.");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsCommandsTest, SaveConfigReplacesTheWholeRecord) {
  // These two values differ from the defaults, so a save that merged into the old record would
  // show up in the file text below.
  core::Config before;
  before.game_dir = "/games";
  before.jobs = 6;
  ASSERT_TRUE(core::save_config(state.places, before));

  // The unknown key is dropped, whatever is nested in its value.
  auto saved = call("save_config", {{"config", {{"lang", "zh"}, {"unknown", json::array({json::array({1})})}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->is_null());
  // The whole record: every key but "lang" back at its default.
  EXPECT_EQ(file_text(),
            "{\n"
            "  \"repo_dir\": \"\",\n"
            "  \"dump_dir\": \"\",\n"
            "  \"game_dir\": \"\",\n"
            "  \"jobs\": 0,\n"
            "  \"minimize_on_play\": false,\n"
            "  \"skip_update_check\": false,\n"
            "  \"runner\": \"\",\n"
            "  \"lang\": \"zh\",\n"
            "  \"no_streamline\": false,\n"
            "  \"unpack_dir\": \"\"\n"
            "}");
  EXPECT_EQ(call("get_config")->at("lang"), "zh");

  // A record may also come as an array, read by position: repo_dir, dump_dir, game_dir, jobs,
  // minimize_on_play. The fields after the fifth fall back to their defaults, so the "zh" saved
  // before becomes empty again.
  ASSERT_TRUE(call("save_config", {{"config", json::array({"/r", "/d", "/g", 3, true})}}));
  auto got = call("get_config");
  EXPECT_EQ(got->at("game_dir"), "/g");
  EXPECT_EQ(got->at("jobs"), 3);
  EXPECT_EQ(got->at("minimize_on_play"), true);
  EXPECT_EQ(got->at("lang"), "");
}

TEST_F(SettingsCommandsTest, SaveConfigRefusalsWriteNothing) {
  core::Config before;
  before.lang = "de";
  ASSERT_TRUE(core::save_config(state.places, before));
  // Kept to prove after each refusal that the earlier record is still there byte for byte.
  const std::string text = file_text();
  // A wrong type in a field, a wrong type for the whole record, and a list that is too long. The
  // record has ten fields and the list eleven items, the first ten of fitting types, so the length
  // alone is at fault.
  const std::pair<json, std::string> cases[] = {
      {{{"config", {{"jobs", "8"}}}}, "invalid type: string \"8\", expected u32"},
      {{{"config", "x"}}, "invalid type: string \"x\", expected struct Config"},
      {{{"config", json::array({"", "", "", 0, false, false, "", "", false, "", ""})}},
       "invalid length 11, expected fewer elements in array"},
  };
  for (const auto& [args, why] : cases) {
    auto r = call("save_config", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `config` for command `save_config`: " + why);
    EXPECT_EQ(file_text(), text);
  }
  EXPECT_EQ(call("save_config", json::object()).error(),
            "invalid args `config` for command `save_config`: command save_config missing required key config");

  // What the shells' parser tells of keys given twice: only a setting given
  // twice at the top of `config` refuses the call.
  auto with_repeats = [&](std::vector<shell::RepeatedKey> repeated) {
    // The callback fills this before dispatch returns, since save_config answers synchronously.
    // The dereference below relies on that.
    std::optional<Result<json>> answer;
    dispatcher.dispatch({"save_config", json{{"config", {{"lang", "fr"}}}}, std::move(repeated)},
                        [&](Result<json> r) { answer = std::move(r); });
    return *answer;
  };
  // Each pair is the path of the enclosing object and the repeated key. The first lies outside
  // `config` and the second is no setting, so the third, jobs, is the one named.
  EXPECT_EQ(with_repeats({{"", "x"}, {"/config", "unknown"}, {"/config", "jobs"}}).error(),
            "invalid args `config` for command `save_config`: duplicate field `jobs`");
  EXPECT_EQ(file_text(), text);
  // The same setting name deeper down, at /config/x, does not count, nor does `config` itself
  // given twice.
  EXPECT_TRUE(with_repeats({{"/config", "unknown"}, {"/config/x", "lang"}, {"", "config"}}));
  EXPECT_EQ(state.config().lang, "fr");
}

// Reading copes with a folder that cannot be made, while saving reports why.
TEST_F(SettingsCommandsTest, UnusableConfigurationFolder) {
  // A file where the configuration folder's parent should be.
  const fs::path blocker = tmp.path() / "blocker";
  platform::write_file_atomic(blocker, "x").value();
  // Builds a separate App and dispatcher for each call, because the settings folder is fixed when
  // the App is made. The optional is empty when the system offers no configuration folder.
  auto call_in = [&](std::optional<fs::path> settings, const std::string& name, json args) {
    app::App blocked(host, core::Places{tmp.path() / "launcher", std::move(settings)});
    app::Dispatcher commands(app::product_commands(), blocked);
    std::optional<Result<json>> answer;
    commands.dispatch({name, std::move(args)}, [&](Result<json> r) { answer = std::move(r); });
    return *answer;
  };
  const fs::path under_blocker = blocker / "org.qm4va2.launcher";
  // The failure to create the folder is not reported here; the page gets the default record.
  EXPECT_EQ(*call_in(under_blocker, "get_config", json::object()), json(core::Config{}));
  const std::string refused = call_in(under_blocker, "save_config", {{"config", json::object()}}).error();
#ifdef _WIN32
  // The system's own answer, whose number differs between Windows versions and wine.
  EXPECT_TRUE(refused.starts_with("cannot create " + platform::to_utf8(under_blocker) + ": ")) << refused;
  EXPECT_TRUE(refused.ends_with(")") && refused.find("(os error ") != std::string::npos) << refused;
#else
  // Creating a folder below a regular file fails with ENOTDIR, which is 20 on Linux.
  EXPECT_EQ(refused, "cannot create " + under_blocker.string() + ": Not a directory (os error 20)");
#endif

  // Neither an absolute XDG_CONFIG_HOME nor HOME: no configuration folder.
  EXPECT_EQ(call_in(std::nullopt, "save_config", {{"config", json::object()}}).error(),
            "cannot find the configuration folder: neither an absolute XDG_CONFIG_HOME nor HOME is set");
}

TEST_F(SettingsCommandsTest, OverviewAndFoldersWithoutRepository) {
  // The test program does not sit inside a repository.
  core::Config c;
  // The spaces must survive: the overview returns the setting as it was saved, and so does the
  // later check of the record.
  c.repo_dir = " C:\\nowhere ";
  ASSERT_TRUE(core::save_config(state.places, c));
  auto overview = call("get_overview");
  ASSERT_TRUE(overview);
  EXPECT_EQ(overview->dump(),
            R"({"repo_dir":" C:\\nowhere ","repo_ok":false,"game_dir":"","exe":"","exe_exists":false})");
  // Commands that work in the layout answer the repository text.
  for (const char* command :
       {"get_folders", "open_mods_dir", "open_setup_log", "start_report", "clean_scan", "list_mods"})
    EXPECT_EQ(call(command).error(), core::REPO_NOT_FOUND) << command;
  // A relative path is refused before the repository is looked for, so this answer differs from
  // the one for a full path.
  EXPECT_EQ(call("set_folder", {{"which", "game"}, {"path", "rel"}}).error(), "Choose a full folder path.");
  // A full path: from the root here, from a drive's root on Windows.
#ifdef _WIN32
  const std::string games = "D:/games/qm4";
#else
  const std::string games = "/games/qm4";
#endif
  // The call fails and still has an effect: the new game folder is saved first, and the error
  // comes from the repository lookup after it. The other settings in the record are kept.
  EXPECT_EQ(call("set_folder", {{"which", "game"}, {"path", games}}).error(), core::REPO_NOT_FOUND);
  EXPECT_EQ(state.config().game_dir, games);
  EXPECT_EQ(state.config().repo_dir, " C:\\nowhere ");
}

TEST_F(SettingsCommandsTest, StartPageAndSmallCommands) {
  env.set("QM4_LAUNCHER_PAGE", "mods");
  EXPECT_EQ(*call("start_page"), "mods");
  // With the variable unset the answer is null, not an empty string.
  env.set("QM4_LAUNCHER_PAGE", nullptr);
  EXPECT_TRUE(call("start_page")->is_null());
  EXPECT_EQ(call("open_game_file", {{"name", "x"}}).error(), "That file cannot be opened from here.");
  EXPECT_TRUE(call("list_locales")->is_array());
  // A code with path characters is refused as such, so it cannot lead to a file outside the
  // locales.
  EXPECT_EQ(call("read_locale", {{"code", "../x"}}).error(), "not a language code: ../x");
}

TEST_F(SettingsCommandsTest, PickersRunAsTasksThroughTheShell) {
  host.plant_pick(fs::path("/picked/folder"));
  auto folder = call("pick_folder", {{"title", "Where?"}, {"start", nullptr}});
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, "/picked/folder");
  // An empty pick stands for a dialog closed without a choice, which reaches the page as null and
  // not as an error.
  host.plant_pick(std::nullopt);
  EXPECT_TRUE(call("pick_nup", json::object())->is_null());
  host.plant_pick(fs::path("/pads/pad.ini"));
  EXPECT_EQ(call("pick_setting_file", {{"title", "Mapping"}, {"kind", "controls"}, {"start", nullptr}}),
            json("/pads/pad.ini"));
  // An unknown kind is refused before the shell is asked: the list below holds three operations
  // for four picker calls after the folder one is counted.
  EXPECT_EQ(call("pick_setting_file", {{"title", "Mapping"}, {"kind", "x"}}), fail_text("Unknown file kind: x"));
  // The "-" at the end stands for no start folder, whether `start` was null or left out. The kind
  // "controls" has become the filter name "Controller mapping".
  EXPECT_EQ(host.ops(),
            (std::vector<std::string>{"pick_folder Where? -", "pick_file Choose your .nup package NUP package -",
                                      "pick_file Mapping Controller mapping -"}));
}

}  // namespace
