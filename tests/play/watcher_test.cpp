/*
 * Tests how a run of the game becomes a status for the launcher. play::classify_exit picks the
 * message and crash flag from plain exit facts, play::scan_report_files finds the report files and
 * marks the fresh ones, and play::watch_game is run end to end with fake programs. Those last
 * tests first write a plan telling each fake program what to do, then call watch_game, and
 * afterwards compare the events, the window operations and the records the programs left.
 */
#include "play/watcher.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <filesystem>
#include <string>

#include "common/fake_game.h"
#include "common/fake_host.h"
#include "common/layout_fixture.h"
#include "common/links.h"
#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "platform/error.h"

namespace {

namespace fs = std::filesystem;
using play::ExitFacts;
using play::ReportFile;
using namespace play_test;
using namespace std::chrono_literals;

#ifdef _WIN32
// The fake game's "signal" ends it as a crash ends a Windows program: with
// the exception's code (an access violation).
constexpr int CRASH_SIGNAL = 9;
// Both numbers are the same 32 bits: -1073741819 is the signed reading and 0xC0000005 the unsigned
// one.
const std::string CRASH_MESSAGE = "qm4.exe exited with code -1073741819 (0xC0000005).";
constexpr std::int32_t CRASH_CODE = -1073741819;
#else
constexpr int CRASH_SIGNAL = SIGKILL;
// A death by signal is reported as 128 plus the signal's number, as shells do: SIGKILL is 9, which
// gives 137, or 0x89.
const std::string CRASH_MESSAGE = "qm4.exe exited with code 137 (0x00000089).";
constexpr std::int32_t CRASH_CODE = 137;
#endif

// These two sentences belong to exit code 4 with a fresh jorv_fatal.txt that gives no explanation
// of its own or carries the processor title. The build variant decides between them: with one set,
// another build can help; without one, the processor itself falls short.
const std::string FOR_THIS_PROCESSOR =
    "qm4.exe stopped before the game started: it was built for a processor with features this one lacks "
    "(jorv_fatal.txt says which). Run Set up again: it builds the version of the game for this processor.";
const std::string PROCESSOR_LACKS =
    "qm4.exe stopped before the game started: this processor lacks CMPXCHG16B, SSE4.2 or POPCNT, which the game "
    "needs (an Intel Core i3 / i5 / i7 of 2008 or an AMD FX of 2011, or newer). jorv_fatal.txt says which.";

// The braces fill ExitFacts by position, so the parameters must keep the order of its fields. For
// the optional texts, {} or nullopt means there is no text at all, while "" is a text that is
// present but empty; the table uses both.
ExitFacts facts(std::optional<std::string> wait_error, std::int32_t code, std::vector<ReportFile> files,
                std::optional<std::string> fatal = std::nullopt, std::optional<std::string> crash = std::nullopt,
                std::optional<std::string> variant = std::nullopt) {
  return {std::move(wait_error), code, std::move(files), std::move(fatal), std::move(crash), std::move(variant)};
}

// The cases pin which message wins: a failed wait, then a clean exit, then the fatal file's
// explanation, the crash report's cause, the processor sentences for code 4, and the bare exit
// code last. The crash flag is decided apart from the message: code 0 with a fresh crash or fatal
// report still reads as a normal exit but counts as a crash.
TEST(ClassifyExit, MessagesAndCrashFlag) {
  const ReportFile fresh_log{"jorv.log", true}, fresh_crash{"jorv_crash.txt", true}, old_crash{"jorv_crash.txt", false},
      fresh_fatal{"jorv_fatal.txt", true}, old_fatal{"jorv_fatal.txt", false};
  struct Case {
    const char* what;
    ExitFacts facts;
    std::string message;
    bool crashed;
  };
  // A cause counts only on the report's first line and is trimmed, so "LIKELY CAUSE:  out of
  // memory \r\nstack" gives "out of memory", and the same words on line two give nothing. In the
  // fatal text the first line is a title and is dropped; the rest is joined with single spaces, so
  // "  No suitable\tdevice.\nUpdate the  driver.\n" becomes "No suitable device. Update the
  // driver."
  const Case cases[] = {
      {"clean exit, log only", facts({}, 0, {fresh_log}), "qm4.exe exited normally.", false},
      {"clean exit, fresh crash report", facts({}, 0, {fresh_crash}, {}, "LIKELY CAUSE: x"), "qm4.exe exited normally.",
       true},
      {"clean exit, old crash report", facts({}, 0, {old_crash}), "qm4.exe exited normally.", false},
      {"code 1, cause", facts({}, 1, {fresh_crash}, {}, "LIKELY CAUSE:  out of memory \r\nstack"),
       "The game stopped: out of memory", true},
      {"code 1, no cause line", facts({}, 1, {fresh_crash}, {}, "Access violation\nLIKELY CAUSE: x"),
       "qm4.exe exited with code 1 (0x00000001).", true},
      {"code 1, blank cause", facts({}, 1, {fresh_crash}, {}, "LIKELY CAUSE:   "),
       "qm4.exe exited with code 1 (0x00000001).", true},
      {"code 1, old report is never read", facts({}, 1, {old_crash}, {}, "LIKELY CAUSE: stale"),
       "qm4.exe exited with code 1 (0x00000001).", true},
      {"code -1", facts({}, -1, {}), "qm4.exe exited with code -1 (0xFFFFFFFF).", true},
      {"signal 9 read as 137", facts({}, 137, {}), "qm4.exe exited with code 137 (0x00000089).", true},
      {"fatal explanation wins over the crash cause",
       facts({}, 3, {fresh_crash, fresh_fatal}, "Vulkan error\n  No suitable\tdevice.\nUpdate the  driver.\n",
             "LIKELY CAUSE: x"),
       "No suitable device. Update the driver.", true},
      {"fatal without a line feed is all explanation", facts({}, 3, {fresh_fatal}, "Out of video memory"),
       "Out of video memory", true},
      {"fatal with only a title falls back to the crash cause",
       facts({}, 3, {fresh_fatal, fresh_crash}, "Title only\n", "LIKELY CAUSE: driver"), "The game stopped: driver",
       true},
      {"code 4, empty fatal, variant", facts({}, 4, {fresh_fatal}, "", {}, "fma"), FOR_THIS_PROCESSOR, true},
      {"code 4, empty fatal, no variant", facts({}, 4, {fresh_fatal}, ""), PROCESSOR_LACKS, true},
      {"code 4, unreadable fatal", facts({}, 4, {fresh_fatal}, std::nullopt), PROCESSOR_LACKS, true},
      {"code 4, processor marker",
       facts({}, 4, {fresh_fatal}, "jorv cannot start on this processor\nIt lacks AVX2.", {}, "compat"),
       FOR_THIS_PROCESSOR, true},
      {"code 4, processor case but a crash cause", facts({}, 4, {fresh_fatal, fresh_crash}, "", "LIKELY CAUSE: y"),
       "The game stopped: y", true},
      {"code 4, old fatal", facts({}, 4, {old_fatal}, std::nullopt), "qm4.exe exited with code 4 (0x00000004).", true},
      {"code 3, empty fatal", facts({}, 3, {fresh_fatal}, ""), "qm4.exe exited with code 3 (0x00000003).", true},
      {"clean exit drops a fatal explanation", facts({}, 0, {fresh_fatal}, "T\nexplained"), "qm4.exe exited normally.",
       true},
      {"wait failed", facts("No child processes (os error 10)", 0, {fresh_log}),
       "Lost track of qm4.exe: No child processes (os error 10)", true},
  };
  for (const auto& c : cases) {
    auto verdict = play::classify_exit(c.facts);
    EXPECT_EQ(verdict.message, c.message) << c.what;
    EXPECT_EQ(verdict.crashed, c.crashed) << c.what;
  }
}

TEST(ScanReportFiles, TableOrderFreshnessAndAbsentFiles) {
  test_support::TempDir tmp;
  for (const char* name : {"jorv.log", "jorv_fatal.txt", "jorv_crash.txt"}) test_support::write_text(tmp.path() / name);
  auto now = fs::file_time_type::clock::now();
  // The start time below is this same instant. A report written 10 seconds before it is old, yet
  // one written 1 second before still counts as fresh, so the comparison with the start must leave
  // some slack.
  fs::last_write_time(tmp.path() / "jorv_crash.txt", now - 10s);
  fs::last_write_time(tmp.path() / "jorv_fatal.txt", now - 1s);
  fs::create_directories(tmp.path() / "jorv_freeze.txt");  // a folder counts: its metadata is readable
  // File times run on a clock of their own, so the instant is converted to system time before it
  // is handed over as the start.
  auto start = std::chrono::file_clock::to_sys(now);
  auto files = play::scan_report_files(tmp.path(), start);
  ASSERT_EQ(files.size(), 4u);
  // The order is fixed by the scan and not by creation or age: jorv.log was written first and
  // comes last.
  EXPECT_EQ(nlohmann::ordered_json(files).dump(),
            R"([{"name":"jorv_crash.txt","fresh":false},{"name":"jorv_freeze.txt","fresh":true},)"
            R"({"name":"jorv_fatal.txt","fresh":true},{"name":"jorv.log","fresh":true}])");
  fs::remove(tmp.path() / "jorv_freeze.txt");
  EXPECT_EQ(play::scan_report_files(tmp.path(), start).size(), 3u);
}

// Holds one temporary game folder and a job for a release run, which a test adjusts before it
// calls watch_game. tmp must stay the first member: the paths are built from it, and since members
// are destroyed in reverse order it outlives the rest.
class WatchGame : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  fs::path game = tmp.path() / "game";
  fs::path records = tmp.path() / "records";
  fs::path plan = tmp.path() / "plan.json";
  test_support::FakeHost host;
  test_support::ScopedEnv env;
  play::PlayState state;
  play::WatchJob job;

  void SetUp() override {
    fs::create_directories(records);
    // This must be set before a fake program starts, because a process receives its environment at
    // launch.
    env.set("FAKE_GAME_PLAN", plan.string());
    job.game = game;
    job.exe = game / "qm4.exe";
    job.launcher = tmp.path() / "launcher";
    job.release = true;
    install_fake_game(job.exe);
  }

  // Returns the payloads in the order they were sent. An event with another name fails the calling
  // test but is still collected, so the counts checked later include it.
  std::vector<nlohmann::ordered_json> statuses() {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& [name, payload] : host.events()) {
      EXPECT_EQ(name, "game-status");
      out.push_back(payload);
    }
    return out;
  }
};

TEST_F(WatchGame, ReleaseRunWithFillAndWindow) {
  // A code block waits and all three tools are there: the fill runs after the game.
  test_support::write_text(game / "work" / "missing" / "code_0001.bin");
  install_fake_game(game / "tools" / "python" / "python.exe");
  test_support::write_text(game / "tools" / "shader-cache" / "build_cache.py");
  test_support::write_text(game / "tools" / "spirv_harness" / "spirv_harness.exe");
  test_support::write_text(game / "jorv_crash.txt", "LIKELY CAUSE: old");
  // Sixty seconds back makes this a leftover of an earlier run. It is still listed, with fresh
  // false, but must not set the crash flag.
  fs::last_write_time(game / "jorv_crash.txt", fs::file_time_type::clock::now() - 60s);
  write_plan(plan, {{"qm4.exe", {{"record_dir", records.string()}, {"files", {{"jorv.log", "ran\n"}}}}},
                    {"python.exe",
                     {{"record_dir", records.string()}, {"stdout", "out 1\n"}, {"stderr", "err 1\n"}, {"exit", 2}}}});
  job.minimize_on_play = true;
  play::watch_game(host.sink(), host, state, job);

  auto seen = statuses();
  // The count includes the fill's run: python.exe ends with code 2, and that must add no third
  // event and leave the game's result alone.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["state"], "running");
  EXPECT_TRUE(seen[0]["message"].get<std::string>().starts_with("qm4.exe started (process "));
  EXPECT_EQ(seen[1].dump(),
            R"({"state":"exited","code":0,"crashed":false,"files":[{"name":"jorv_crash.txt",)"
            R"("fresh":false},{"name":"jorv.log","fresh":true}],"message":"qm4.exe exited normally."})");
  // The stored state must equal the last event sent, so asking for it later gives the same answer
  // as having listened.
  EXPECT_EQ(nlohmann::ordered_json(state.get()), seen[1]);
  EXPECT_EQ(host.ops(), (std::vector<std::string>{"minimize", "unminimize", "focus"}));

  auto game_run = read_record(records / "qm4.exe.json");
  EXPECT_EQ(game_run["cwd"], game.string());
  EXPECT_EQ(game_run["argv"][1], "--exefs");
  EXPECT_EQ(game_run["env"]["VEMO_LAUNCHER_DIR"], job.launcher.string());
  EXPECT_EQ(game_run["env"]["VEMO_INI"], (game / "vemo.ini").string());

  auto fill = read_record(records / "python.exe.json");
  EXPECT_EQ(fill["cwd"], game.string());
  EXPECT_EQ(fill["argv"],
            nlohmann::ordered_json({(game / "tools" / "python" / "python.exe").string(),
                                    (game / "tools" / "shader-cache" / "build_cache.py").string(), "--blocks",
                                    (game / "work" / "missing").string(), "--cache",
                                    (game / "shader_cache" / "spirv").string(), "--harness",
                                    (game / "tools" / "spirv_harness" / "spirv_harness.exe").string(), "--jobs", "4"}));
  // Both output streams of the fill end up in the one log.
  EXPECT_EQ(platform::read_file(game / "work/logs/fill-cache.log").value_or(""), "out 1\nerr 1\n");
}

// The fill's log has a fixed name in the game folder: a link planted there is
// not written through; the fill runs all the same.
TEST_F(WatchGame, FillNeverTruncatesThroughALinkAtItsLog) {
  QM4_SKIP_WITHOUT_LINKS();
  test_support::write_text(game / "work" / "missing" / "code_0001.bin");
  install_fake_game(game / "tools" / "python" / "python.exe");
  test_support::write_text(game / "tools" / "shader-cache" / "build_cache.py");
  test_support::write_text(game / "tools" / "spirv_harness" / "spirv_harness.exe");
  const fs::path outside = tmp.path() / "outside.txt";
  test_support::write_text(outside, "precious");
  fs::create_directories(game / "work" / "logs");
  fs::create_symlink(outside, game / "work" / "logs" / "fill-cache.log");
  // The fill prints something on purpose: had the link been followed, "out 1" would have taken the
  // place of "precious".
  write_plan(plan, {{"qm4.exe", {{"record_dir", records.string()}}},
                    {"python.exe", {{"record_dir", records.string()}, {"stdout", "out 1\n"}}}});
  play::watch_game(host.sink(), host, state, job);
  // The record shows that the fill did run, so the untouched file is not just the result of a
  // skipped fill.
  EXPECT_TRUE(fs::exists(records / "python.exe.json"));
  EXPECT_EQ(platform::read_file(outside).value_or(""), "precious");
}

TEST_F(WatchGame, NoFillWithoutEveryToolAndADeathBySignal) {
  test_support::write_text(game / "work" / "missing" / "code_0001.bin");
  install_fake_game(game / "tools" / "python" / "python.exe");
  test_support::write_text(game / "tools" / "shader-cache" / "build_cache.py");
  // The harness program is the tool left out here. python.exe gets a record folder all the same,
  // so a fill started by mistake would leave a file behind.
  write_plan(plan, {{"qm4.exe", {{"signal", CRASH_SIGNAL}}}, {"python.exe", {{"record_dir", records.string()}}}});
  play::watch_game(host.sink(), host, state, job);
  EXPECT_FALSE(fs::exists(records / "python.exe.json"));
  EXPECT_EQ(state.get().message, CRASH_MESSAGE);
  EXPECT_EQ(state.get().code, CRASH_CODE);
  EXPECT_TRUE(state.get().crashed);
  // minimize_on_play was not switched on in this test, so the window is left alone even when the
  // game crashes.
  EXPECT_TRUE(host.ops().empty());
}

TEST_F(WatchGame, AGameThatCannotStart) {
  fs::remove(job.exe);
  job.minimize_on_play = true;
  play::watch_game(host.sink(), host, state, job);
  auto seen = statuses();
  // No "running" event comes before this one, since no process ever existed. For the same reason
  // the code is null and not a number.
  ASSERT_EQ(seen.size(), 1u);
#ifdef _WIN32
  const std::string reason = platform::system_error_text(ERROR_FILE_NOT_FOUND);
#else
  const std::string reason = "No such file or directory (os error 2)";
#endif
  EXPECT_EQ(seen[0].dump(), R"({"state":"exited","code":null,"crashed":true,"files":[],)"
                            R"("message":"Could not start qm4.exe: )" +
                                reason + R"("})");
  // Minimizing was asked for, but the window may only go away once the game has started; otherwise
  // the player would not see the error.
  EXPECT_TRUE(host.ops().empty());
}

TEST_F(WatchGame, AGameFolderThatVanishedReadsAsTheSystemsText) {
  // The program is there but the folder it runs in cannot be entered (a file
  // took its place): the sentence still carries the system's text alone.
  job.exe = tmp.path() / "elsewhere" / "qm4.exe";
  install_fake_game(job.exe);
  // The program lies outside this folder and survives the removal. The plain file written next at
  // the same path is what turns the error into "Not a directory" (20) instead of "No such file or
  // directory" (2).
  fs::remove_all(game);
  test_support::write_text(game);
  play::watch_game(host.sink(), host, state, job);
#ifdef _WIN32
  EXPECT_EQ(state.get().message, "Could not start qm4.exe: " + platform::system_error_text(ERROR_DIRECTORY));
#else
  EXPECT_EQ(state.get().message, "Could not start qm4.exe: Not a directory (os error 20)");
#endif
  EXPECT_TRUE(state.get().crashed);
}

TEST_F(WatchGame, CheckoutRunsThePlayScriptWithoutFill) {
  fs::path repo = tmp.path() / "repo";
  fs::path exe = repo / "qm4/build/301/boot-mirel/qm4.exe";
  install_fake_game(exe);
  job.exe = exe;
  job.release = false;
  job.play_script = repo / "tools/run/play-qm4qr.cmd";
  install_play_script(*job.play_script, exe);
  // The frame rate reaches the game as an argument: fps = 30 shows up below as "-30".
  test_support::write_text(game / "vemo.ini", "[qm4]\nfps = 30\n");
  // The same waiting block and tools that let the release run start its fill, so a missing piece
  // cannot be the reason why none runs here.
  test_support::write_text(game / "work" / "missing" / "code_0001.bin");
  install_fake_game(game / "tools" / "python" / "python.exe");
  test_support::write_text(game / "tools" / "shader-cache" / "build_cache.py");
  test_support::write_text(game / "tools" / "spirv_harness" / "spirv_harness.exe");
  write_plan(plan, {{"qm4.exe",
                     {{"record_dir", records.string()},
                      {"files", {{"jorv_crash.txt", "LIKELY CAUSE: shader compile\n"}}},
                      {"exit", 1}}},
                    {"python.exe", {{"record_dir", records.string()}}}});
  play::watch_game(host.sink(), host, state, job);
  auto run = read_record(records / "qm4.exe.json");
  // The script starts the game, yet the first argument recorded is the program's own path, with
  // nothing of the script in it.
  EXPECT_EQ(run["argv"], nlohmann::ordered_json({exe.string(), "-30"}));
  EXPECT_EQ(run["cwd"], game.string());
  EXPECT_EQ(run["env"]["VEMO_LAUNCHER_DIR"], job.launcher.string());
  EXPECT_FALSE(run["env"].contains("VEMO_INI"));
  EXPECT_FALSE(fs::exists(records / "python.exe.json"));
  // The game wrote this report during the run, so it is fresh and its cause replaces the plain
  // "exited with code 1" sentence.
  EXPECT_EQ(state.get().message, "The game stopped: shader compile");
  EXPECT_EQ(state.get().code, 1);
}

}  // namespace
