// `play` end to end through the test bridge, in a release package and in a
// checkout: the stand-in game is started, watched and reported, the window
// follows `minimize_on_play`, and the busy guard holds while the game runs.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "common/event_stream.h"
#include "common/fake_game.h"
#include "common/installed_bridge.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace play_test;

// Waits for a file that a child writes; bounded so a broken run fails instead of hanging.
bool wait_for_file(const fs::path& file) {
  // Up to 3000 looks 10 ms apart, so a file that never comes costs at least 30 seconds before the
  // answer is false.
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A test writes the plan, calls start(), sends commands through call() and reads the outcome from
// statuses(), window_ops() and the records. Members are initialised in declaration order, root
// from tmp and the three paths from root, so moving one up would use a path that is not set yet.
class PlayBridge : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  // canonical resolves symbolic links, so the path strings that the tests build from root and
  // compare as text hold none.
  fs::path root = fs::canonical(tmp.path());
  fs::path records = root / "records";
  fs::path plan = root / "plan.json";
  fs::path flag = root / "game may end";
  test_support::InstalledBridge installed;
  std::unique_ptr<test_support::EventStream> events;

  void TearDown() override {
    // TearDown runs after a failed assertion too, so a test that stopped before writing the flag
    // leaves no game waiting.
    write_plan(flag, json::object());  // a waiting game ends
    // The members are destroyed only after TearDown, so waiting here lets the bridge end before
    // its temporary folder goes.
    installed.child().terminate();
    (void)installed.child().wait();
    events.reset();
  }

  void start(const fs::path& launcher, std::vector<std::pair<std::string, std::string>> env = {}) {
    fs::create_directories(records);
    env.emplace_back("FAKE_GAME_PLAN", plan.string());
    // A fatal failure here returns from start() alone and the test goes on with events still null,
    // so each test has to check the port itself before it calls anything.
    ASSERT_NO_FATAL_FAILURE(installed.start(launcher, root / "config", env));
    const int port = installed.port();
    const std::string token = installed.token();

    // Opened before the test sends its first command, so the stream is already there when a later
    // play reports its first status.
    events = std::make_unique<test_support::EventStream>(port, token);
  }

  std::pair<int, json> call(const std::string& command, const json& args = json::object()) {
    return installed.call(command, args);
  }

  // The "game-status" payloads in order, once the game has exited.
  std::vector<json> statuses() {
    events->wait_for_event("game-status", [](const json& status) { return status["state"] == "exited"; });
    return events->payloads("game-status");
  }

  // The window comes back just after the "exited" status: waits (bounded)
  // until `count` operations are recorded.
  std::string window_ops(std::size_t count) {
    httplib::Client client("127.0.0.1", installed.port());
    std::string body;
    for (int i = 0; i < 3000; ++i) {
      auto res = client.Get("/test/window-ops?token=" + installed.token());
      body = res ? res->body : "";
      // With exceptions off, a body that is not JSON parses to a discarded value. That is no
      // array, so the loop asks again instead of throwing.
      auto ops = json::parse(body, nullptr, false);
      // More operations than expected end the wait too; the caller's comparison of the whole list
      // then shows them.
      if (ops.is_array() && ops.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return body;
  }
};

TEST_F(PlayBridge, ReleasePackage) {
  PlayLayout layout = make_play_layout(root, true);
  const fs::path& game = layout.game;
  test_support::write_text(game / "launch.env", "VEMO_INI=/from/launch.env\nVEMO_FS_ROMFS = /my/romfs\n");
  // A code block waits and all three tools exist: the fill runs after the game.
  test_support::write_text(game / "work/missing/code_0001.bin");
  test_support::write_text(game / "tools/shader-cache/build_cache.py");
  test_support::write_text(game / "tools/spirv_harness/spirv_harness.exe");
  // The plan is keyed by program name, and each program leaves its record as "<name>.json" in
  // records. Only qm4.exe waits for the flag; python.exe stands in for the fill and later for the
  // report script.
  write_plan(
      plan,
      {{"qm4.exe", {{"record_dir", records.string()}, {"files", {{"jorv.log", "ran\n"}}}, {"wait_for", flag.string()}}},
       {"python.exe", {{"record_dir", records.string()}, {"stdout", "filled\n"}}}});
  start(layout.launcher, {{"VEMO_INI", "/inherited/vemo.ini"}});
  ASSERT_GT(installed.port(), 0);
  ASSERT_EQ(call("save_config", {{"config", {{"dump_dir", layout.dump.string()}, {"minimize_on_play", true}}}}).first,
            200);

  EXPECT_EQ(call("play"), std::make_pair(200, json(nullptr)));
  ASSERT_TRUE(wait_for_file(records / "qm4.exe.json"));
  EXPECT_EQ(call("set_folder", {{"which", "game"}, {"path", (root / "other").string()}}),
            std::make_pair(400, json("Close the game first.")));
  EXPECT_EQ(call("play"), std::make_pair(400, json("The game is already running.")));
  write_plan(flag, json::object());

  auto seen = statuses();
  ASSERT_EQ(seen.size(), 3u) << events->raw();
  EXPECT_EQ(seen[0].dump(),
            R"({"state":"running","code":null,"crashed":false,"files":[],"message":"Starting qm4.exe..."})");
  // The process number differs from run to run, so only the text before it is compared.
  EXPECT_TRUE(seen[1]["message"].get<std::string>().starts_with("qm4.exe started (process ")) << seen[1];
  EXPECT_EQ(seen[2].dump(), R"({"state":"exited","code":0,"crashed":false,"files":[{"name":"jorv.log","fresh":true}],)"
                            R"("message":"qm4.exe exited normally."})");
  EXPECT_EQ(call("game_status").second, seen[2]);
  EXPECT_EQ(window_ops(3), R"(["backend:minimize","backend:unminimize","backend:focus"])");

  auto run = read_record(records / "qm4.exe.json");
  EXPECT_EQ(run["cwd"], game.string());
  ASSERT_EQ(run["argv"].size(), 9u);
  EXPECT_EQ(run["argv"][0], layout.exe.string());
  EXPECT_EQ(run["argv"][2], (game / "exefs").string());
  EXPECT_TRUE(run["argv"][8].get<std::string>().starts_with((game / "work/logs/play-").string()));
  // VEMO_INI comes in from the inherited environment and from launch.env, yet the game folder's
  // own vemo.ini wins over both. VEMO_FS_ROMFS from launch.env is kept, without the spaces around
  // its "=".
  EXPECT_EQ(run["env"]["VEMO_INI"], (game / "vemo.ini").string());
  EXPECT_EQ(run["env"]["VEMO_FS_ROMFS"], "/my/romfs");
  EXPECT_EQ(run["env"]["VEMO_QM4_FPS"], "60");
  EXPECT_EQ(run["env"]["VEMO_LAUNCHER_DIR"], layout.launcher.string());
  // Read without a wait of its own, so the fill's output has to be in the log by the time the
  // window is back.
  EXPECT_EQ(platform::read_file(game / "work/logs/fill-cache.log").value_or(""), "filled\n");

  // The report script gets the same launch after "--".
  test_support::write_text(layout.launcher / "tools/report.py");
  // The fill already left a record under this name. If it stayed, the wait below would return at
  // once and the checks would read the fill's arguments instead of the report's.
  fs::remove(records / "python.exe.json");
  auto [report_status, reports] = call("start_report");
  EXPECT_EQ(report_status, 200) << reports;
  EXPECT_EQ(reports, (game / "work/reports").string());
  ASSERT_TRUE(wait_for_file(records / "python.exe.json"));
  auto report = read_record(records / "python.exe.json");
  // Seven entries run up to and including "--" (0 to 6). The game's nine without its program name
  // add eight, and 7 + 8 = 15.
  ASSERT_EQ(report["argv"].size(), 15u) << report["argv"];
  EXPECT_EQ(report["argv"][5], layout.exe.string());
  EXPECT_EQ(report["argv"][6], "--");
  EXPECT_EQ(report["argv"][7], "--exefs");
  EXPECT_EQ(report["env"]["VEMO_FS_ROMFS"], "/my/romfs");
  EXPECT_EQ(report["env"]["VEMO_INI"], (game / "vemo.ini").string());

  // These Steam answers are those of a bridge that does not run on Linux; the refusal below says
  // so in its text.
  EXPECT_EQ(call("steam_status").second.dump(), R"({"available":false,"running":false,"added":false})");
  EXPECT_EQ(call("add_to_steam"),
            std::make_pair(400, json("Add to Steam is for Linux, where Steam runs jorv.exe with Proton.")));
  auto [files_status, files] = call("upscaler_files", {{"fsrDir", ""}, {"dlssDir", ""}});
  EXPECT_EQ(files_status, 200);
  EXPECT_EQ(files["dlss"]["detail"], "the Streamline files not found in " + (game / "upscalers/streamline").string());
}

TEST_F(PlayBridge, Checkout) {
  PlayLayout layout = make_play_layout(root, false);
  const fs::path& game = layout.game;
  // A checkout never fills the shader cache, whatever waits.
  test_support::write_text(game / "work/missing/code_0001.bin");
  // A python.exe that can run and record itself is in place, so the missing record checked at the
  // end means the fill was not started, not that it had no interpreter.
  install_fake_game(game / "tools/python/python.exe");
  test_support::write_text(game / "tools/shader-cache/build_cache.py");
  test_support::write_text(game / "tools/spirv_harness/spirv_harness.exe");
  write_plan(plan, {{"qm4.exe",
                     {{"record_dir", records.string()},
                      {"files", {{"jorv_crash.txt", "LIKELY CAUSE: a missing shader\n"}}},
                      {"exit", 1}}},
                    {"python.exe", {{"record_dir", records.string()}}}});
  start(layout.launcher);
  ASSERT_GT(installed.port(), 0);
  ASSERT_EQ(call("save_config", {{"config", {{"dump_dir", layout.dump.string()}}}}).first, 200);

  EXPECT_EQ(call("play"), std::make_pair(200, json(nullptr)));
  auto seen = statuses();
  ASSERT_EQ(seen.size(), 3u) << events->raw();
  EXPECT_EQ(seen[0]["message"], "Starting qm4.exe...");
  EXPECT_TRUE(seen[1]["message"].get<std::string>().starts_with("qm4.exe started (process ")) << seen[1];
  // The message takes its reason from the crash file: the text after "LIKELY CAUSE: " in the
  // planned jorv_crash.txt follows "The game stopped: ".
  EXPECT_EQ(seen[2].dump(),
            R"({"state":"exited","code":1,"crashed":true,"files":[{"name":"jorv_crash.txt","fresh":true}],)"
            R"("message":"The game stopped: a missing shader"})");
  // Read once the bridge has ended, so a late unminimise or focus would show.
  auto [code, ops] = installed.end();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ops, json::array());

  auto run = read_record(records / "qm4.exe.json");
  // A checkout passes just "-60" after the program, where the release launch has eight arguments.
  // The folders reach the game through vemo.ini, checked below.
  EXPECT_EQ(run["argv"], json({layout.exe.string(), "-60"}));
  EXPECT_EQ(run["cwd"], game.string());
  EXPECT_EQ(run["env"]["VEMO_LAUNCHER_DIR"], layout.launcher.string());
  EXPECT_FALSE(fs::exists(records / "python.exe.json"));
  auto vemo = platform::read_file(game / "vemo.ini").value_or("");
  // The line break on both sides makes the match cover a whole line, so a longer key or a path
  // with something after it would fail.
  EXPECT_NE(vemo.find("\nexefs = " + (layout.repo / "game/dump/exefs").string() + "\n"), std::string::npos) << vemo;
  EXPECT_NE(vemo.find("\nshader_cache = " + (layout.repo / "work/shaders/spirv").string() + "\n"), std::string::npos);
}

}  // namespace
