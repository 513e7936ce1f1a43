// The setup run end to end: the real test bridge (a copy in a fixture layout)
// answers the page's commands, runs the fake engine through the real spawn
// path and streams the events.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/event_stream.h"
#include "common/game_files.h"
#include "common/installed_bridge.h"
#include "common/layout_fixture.h"
#include "common/support_program.h"
#include "core/config.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

// Runs setup through a real bridge process with a fake engine in place of the interpreter, and
// judges it by command answers, streamed events, log files and the processes left behind. A test
// lays out the launcher folder as a checkout or a release, stores the chosen dump, writes the
// scenario and then calls `start_setup`. The bridge hands the engine the paths of its control,
// record, gate and pid files through the environment, and the fixture reads or writes the same
// files. A scenario has to be written before the start it is meant for. A test that waits for a
// later run notes the event count first, so that an earlier run's end is not taken for the new
// one.
constexpr const char* ENGINE_SCRIPT = "# run by the fake engine's rules\n";

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test_support::TempDir;

// The dump is made with this id and the supported list names it, which is what makes the dump
// usable.
const std::string GOOD_BUILD = test_support::build_id('A');
const char* PAUSED = "Paused. Set up continues where it stopped.";

// The bridge installed in the launcher folder, with the events it streams collected.
class Launcher {
 public:
  using Events = std::vector<test_support::EventStream::Event>;
  Launcher(const fs::path& bin, const fs::path& config_home, std::vector<std::pair<std::string, std::string>> env) {
    m_bridge.start(bin, config_home, env);
    // The stream needs the port and token of a started bridge. With port 0 it is not opened, and
    // the event methods below then answer with nothing instead of failing.
    if (m_bridge.port() != 0) m_events = std::make_unique<test_support::EventStream>(m_bridge.port(), m_bridge.token());
  }

  std::pair<int, json> call(const std::string& command) { return m_bridge.call(command, json::object(), 60); }

  // Waits (bounded) until `done` holds for the events so far.
  template <typename Pred>
  Events wait_until(Pred done) {
    return m_events ? m_events->wait_until(done) : Events{};
  }
  // The events from `from` on, once a final "setup-status" is among them.
  Events wait_run_end(std::size_t from) {
    // The predicate is given the whole list each time, so it starts at `from` itself. A status
    // ends the run only if its step is empty and its state is not "running"; one that still names
    // a step is passed over.
    auto events = wait_until([from](const Events& all) {
      for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].first == "setup-status" && all[i].second["step"] == "" && all[i].second["state"] != "running")
          return true;
      return false;
    });
    // When the wait gives up early there may be fewer than `from` events. The `min` keeps the
    // first iterator within the list, and the result is then empty.
    return {events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())), events.end()};
  }
  // Serves as the `from` of `wait_run_end`: with 12 events so far, the search begins at index 12,
  // the next one to arrive.
  std::size_t event_count() { return m_events ? m_events->events().size() : 0; }

  // Signals the bridge process alone. If the engine and its helpers end too, that is the bridge's
  // doing.
  void terminate() { ::kill(static_cast<pid_t>(m_bridge.child().id()), SIGTERM); }
  int wait_exit() {
    auto status = m_bridge.child().wait();
    // -1 stands for a wait that gave no status, so it cannot pass for the exit code 0 that the
    // closing test expects.
    return status ? status->code() : -1;
  }

 private:
  test_support::InstalledBridge m_bridge;
  std::unique_ptr<test_support::EventStream> m_events;
};

std::vector<std::string> log_lines(const std::vector<std::pair<std::string, json>>& events) {
  std::vector<std::string> lines;
  // One "setup-log" event carries an array of lines. They are flattened in order of arrival, so an
  // index into the result counts lines and not events.
  for (const auto& [name, payload] : events)
    if (name == "setup-log")
      for (const auto& line : payload) lines.push_back(line.get<std::string>());
  return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<pid_t> read_pids(const fs::path& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  // Reading stops at the first thing that is not a number. A file that does not exist gives an
  // empty list, which `TearDown` relies on for tests where no engine ran.
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// A launcher folder, its settings and a usable dump.
class SetupBridgeTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order of their declaration.
  TempDir dir;
  fs::path launcher = dir.path() / "launcher";
  fs::path config = dir.path() / "config";
  fs::path dump = dir.path() / "dump";
  fs::path control = dir.path() / "control.json";
  fs::path record = dir.path() / "record.json";
  // Handed to the engine as FAKE_GATE. No test creates it; only `TearDown` does.
  fs::path gate = dir.path() / "gate";
  fs::path pids = dir.path() / "pids";
  fs::path python = dir.path() / "python" / "python3";

  void SetUp() override {
    // Only the bare folder is made here. A test calls `checkout` or `release` to decide which
    // layout the bridge finds.
    fs::create_directories(launcher);
    // The fake engine is the interpreter, and ignores the script it is given.
    test_support::install_support_program("fake_engine", python);
    test_support::make_game_files(dump, GOOD_BUILD);
    // Each line of the list is a build id, a space and the version it belongs to.
    test_support::write_supported_builds(launcher, GOOD_BUILD + " 1.0.0\n");
  }
  void TearDown() override {
    test_support::write_text(gate, "");
    // Ends whatever the engine recorded, so that a test which failed halfway leaves no processes
    // behind.
    for (pid_t pid : read_pids(pids)) platform::kill_process_tree(static_cast<std::uint32_t>(pid));
  }

  void checkout() {
    test_support::make_repo(launcher);
    test_support::write_text(launcher / "tools" / "setup" / "qm4_quorle_setup.py", ENGINE_SCRIPT);
  }
  void release() {
    // The bundled interpreter is the fake engine again, under the name the release layout uses.
    // That name is how the release test tells which interpreter ran.
    test_support::install_support_program("fake_engine", launcher / "tools" / "python" / "python.exe");
    test_support::write_text(launcher / "engine" / "qm4_quorle_setup.py", ENGINE_SCRIPT);
  }
  void choose_dump(const std::string& folder) {
    // Writes the settings file directly instead of going through a command. This also works while
    // a bridge is running: the refusal test changes the dump twice after the start and gets a new
    // answer each time.
    core::Config settings;
    settings.dump_dir = folder;
    test_support::write_text(config / "org.qm4va2.launcher" / "launcher.json", core::render_config(settings));
  }
  // The control file is replaced as a whole, so options such as FAKE_STOP_AFTER do not carry over
  // into the next run.
  void play(const json& scenario) { test_support::write_text(control, scenario.dump()); }

  std::unique_ptr<Launcher> start_launcher(std::vector<std::pair<std::string, std::string>> more = {}) {
    // These variables are given to the bridge, and the engine it spawns has to receive them from
    // there. QM4_PYTHON makes the fake engine the interpreter of a checkout.
    std::vector<std::pair<std::string, std::string>> env = {{"QM4_PYTHON", python.string()},
                                                            {"FAKE_CONTROL", control.string()},
                                                            {"FAKE_RECORD", record.string()},
                                                            {"FAKE_GATE", gate.string()},
                                                            {"FAKE_PIDS", pids.string()}};
    env.insert(env.end(), more.begin(), more.end());
    return std::make_unique<Launcher>(launcher, config, env);
  }
};

// Clears one obstacle at a time, so each answer shows which check comes next: the processor, then
// the choice of a dump, then the dump itself, and at last a start that is accepted.
TEST_F(SetupBridgeTest, RefusalsComeInOrder) {
  checkout();
  {
    // The processor is asked before anything else.
    auto bridge = start_launcher({{"JORV_CPU_FORCE_MISSING", "sse42"}});
    auto [status, answer] = bridge->call("start_setup");
    EXPECT_EQ(status, 400);
    EXPECT_TRUE(answer.get<std::string>().find("does not support SSE4.2") != std::string::npos) << answer;
  }
  auto bridge = start_launcher();
  // No settings file has been written yet, so there is no chosen dump.
  EXPECT_EQ(bridge->call("start_setup"), std::make_pair(400, json("Choose your game files first.")));
  choose_dump((dir.path() / "elsewhere").string());
  auto [status, answer] = bridge->call("start_setup");
  EXPECT_EQ(status, 400);
  EXPECT_TRUE(answer.get<std::string>().starts_with("The game files at ")) << answer;
  // A refused start leaves no trace: the progress is still idle and the engine has written no
  // record.
  EXPECT_EQ(bridge->call("setup_status").second["progress"]["state"], "idle");
  EXPECT_FALSE(fs::exists(record));
  // Nothing runs: cancel only answers null, and a start afterwards works.
  EXPECT_EQ(bridge->call("cancel_setup"), std::make_pair(200, json(nullptr)));
  choose_dump(dump.string());
  play({{"FAKE_SCENARIO", "partial"}});
  std::size_t from = bridge->event_count();
  EXPECT_EQ(bridge->call("start_setup"), std::make_pair(200, json(nullptr)));
  auto events = bridge->wait_run_end(from);
  EXPECT_EQ(events.back().second["state"], "cancelled");  // exit 0 without a finished step file
  EXPECT_EQ(events.back().second["message"], PAUSED);
  // The earlier cancel's flag was cleared: the engine did run.
  EXPECT_TRUE(fs::exists(record));
  auto first_status =
      std::find_if(events.begin(), events.end(), [](const auto& e) { return e.first == "setup-status"; });
  // Has to be fatal, because the next line reads through the iterator.
  ASSERT_NE(first_status, events.end());
  EXPECT_EQ(first_status->second["message"], "Setting up...");
}

// A game folder on a 1 MiB file system. Needs root (as CI has); skipped elsewhere.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : m_at(at) {
    fs::create_directories(at);
    platform::SpawnOptions mount;
    mount.argv = {"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", at.string()};
    auto done = platform::run_capture(mount);
    // False both when `mount` could not be run and when it ran but failed, for example without
    // root. The test then skips itself.
    m_mounted = done && done->status.success();
  }
  ~SmallDisk() {
    if (!m_mounted) return;
    platform::SpawnOptions umount;
    umount.argv = {"umount", m_at.string()};
    (void)platform::run_capture(umount);
  }
  bool mounted() const { return m_mounted; }

 private:
  fs::path m_at;
  bool m_mounted = false;
};

TEST_F(SetupBridgeTest, TooLittleSpaceRefusesOnlyWhileTheGameIsNotBuilt) {
  checkout();
  // Declared before the bridge and therefore destroyed after it, but still before the fixture's
  // temporary folder. The file system is unmounted between the two.
  SmallDisk disk(dir.path() / "small");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  // `choose_dump` stores only the dump, and this test needs the game folder in the same record.
  core::Config settings;
  settings.dump_dir = dump.string();
  settings.game_dir = (dir.path() / "small" / "game").string();
  test_support::write_text(config / "org.qm4va2.launcher" / "launcher.json", core::render_config(settings));
  auto bridge = start_launcher();
  play({{"FAKE_SCENARIO", "partial"}});
  // At most 1 MiB is free, which comes out as 0 in whole GB. The message also names the folder, so
  // the player knows which disk is meant.
  EXPECT_EQ(bridge->call("start_setup"),
            std::make_pair(
                400, json("Not enough disk space: building the game needs about 3 GB, and only 0 GB is free "
                          "where it goes (" +
                          settings.game_dir + "). Free some space or choose another folder on the Game files step.")));
  EXPECT_FALSE(fs::exists(record));
  // A built game is rebuilt without asking for space.
  test_support::write_text(launcher / "qm4" / "build" / "301" / "boot-mirel" / "qm4.exe");
  EXPECT_EQ(bridge->call("start_setup"), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(bridge->wait_run_end(0).back().second["state"], "cancelled");
}

// Makes three runs through one bridge: the first is held at its third step and cancelled, the
// second finishes, the third fails. What one run leaves behind, such as its step file, log and
// final status, is there when the next begins.
TEST_F(SetupBridgeTest, CheckoutPausesContinuesAndFinishes) {
  checkout();
  choose_dump(dump.string());
  auto bridge = start_launcher();

  play({{"FAKE_SCENARIO", "steps"}, {"FAKE_STOP_AFTER", 3}, {"FAKE_GRANDCHILD", 1}, {"FAKE_ESCAPE", 1}});
  EXPECT_EQ(bridge->call("start_setup"), std::make_pair(200, json(nullptr)));
  // This line shows that the engine has reached its stop. Without the wait, the second start, the
  // view and the pid file would be looked at while the run is still getting there.
  bridge->wait_until([](const auto& events) { return contains(log_lines(events), "waiting in quorle"); });
  EXPECT_EQ(bridge->call("start_setup"), std::make_pair(400, json("Setup is already running.")));

  // The view shows the live status and the steps from the engine's file.
  json view = bridge->call("setup_status").second;
  EXPECT_EQ(view["progress"]["state"], "running");
  EXPECT_EQ(view["progress"]["message"], "Working on sources");
  std::vector<std::string> states;
  for (const auto& step : view["steps"]) states.push_back(step["state"]);
  // The stop after 3 shows here: two steps done, the third running and the other six of the nine
  // still to do.
  EXPECT_EQ(states,
            (std::vector<std::string>{"done", "done", "running", "todo", "todo", "todo", "todo", "todo", "todo"}))
      << view["steps"];
  EXPECT_TRUE(contains(view["log"], "step sources"));

  auto tree = read_pids(pids);
  ASSERT_EQ(tree.size(), 4u);  // the engine, the grandchild it started and two helpers that left its tree
  // Taken before the cancel; a final status that arrived between the two calls would otherwise be
  // left out of the search.
  std::size_t from = bridge->event_count();
  EXPECT_EQ(bridge->call("cancel_setup"), std::make_pair(200, json(nullptr)));
  auto paused = bridge->wait_run_end(from);
  // Compared as text, so the order of the keys counts too. The step and both counters are back at
  // their empty values.
  EXPECT_EQ(paused.back().second.dump(),
            json({{"state", "cancelled"}, {"step", ""}, {"done", 0}, {"total", 0}, {"message", PAUSED}}).dump());
  // Checked as soon as the final status is seen, without a grace period. It includes the two
  // helpers that left the tree, which following parent links alone would not reach.
  for (pid_t pid : tree) EXPECT_FALSE(platform::process_running(pid)) << pid;

  // Set up again: the engine goes on from its step file, to the end.
  play({{"FAKE_SCENARIO", "steps"}});
  // The "cancelled" status of the first run is still in the list. Searching from 0 would find it
  // and return before this run has ended.
  from = bridge->event_count();
  EXPECT_EQ(bridge->call("start_setup"), std::make_pair(200, json(nullptr)));
  auto finished = bridge->wait_run_end(from);
  EXPECT_EQ(finished.back().second["state"], "done");
  EXPECT_EQ(finished.back().second["message"], "Setup finished. Press Play.");
  auto lines = log_lines(finished);
  EXPECT_TRUE(contains(lines, "continuing after sources"));
  EXPECT_FALSE(contains(lines, "step doctor"));
  // The second log line of a run is its command line. It shows the interpreter by file name only,
  // although QM4_PYTHON holds a full path.
  EXPECT_TRUE(lines[1].starts_with("> python3 -u ")) << lines[1];
  // The steps to skip are the last argument. The first run in the release test passes an empty one
  // in the same place.
  EXPECT_TRUE(lines[1].ends_with(" --skip doctor")) << lines[1];
  view = bridge->call("setup_status").second;
  EXPECT_EQ(view["progress"]["state"], "done");
  EXPECT_TRUE(view["complete"].get<bool>()) << view["steps"];

  // The engine's own failure text reaches the player.
  play({{"FAKE_SCENARIO", "error"}});
  from = bridge->event_count();
  EXPECT_EQ(bridge->call("start_setup"), std::make_pair(200, json(nullptr)));
  auto failed = bridge->wait_run_end(from);
  EXPECT_EQ(failed.back().second["state"], "error");
  EXPECT_EQ(failed.back().second["message"], "The dump is damaged.\nDump it again.");
  // The line break stays inside a single log entry, so the last entry holds both sentences.
  EXPECT_EQ(log_lines(failed).back(), "error: The dump is damaged.\nDump it again.");

  // Every run's lines are in the one log file.
  std::string log = platform::read_file(launcher / "work" / "setup.log").value_or("");
  // Each started run writes one command line beginning with ">", so three runs give 3. The start
  // refused as already running adds none.
  EXPECT_EQ(std::count(log.begin(), log.end(), '>'), 3) << log;
  EXPECT_NE(log.find("waiting in quorle\n"), std::string::npos);
}

TEST_F(SetupBridgeTest, ReleaseLayoutRunsTheBundledInterpreter) {
  release();
  choose_dump(dump.string());
  auto bridge = start_launcher();
  play({{"FAKE_SCENARIO", "done"}});
  EXPECT_EQ(bridge->call("start_setup"), std::make_pair(200, json(nullptr)));
  // This bridge has made no earlier run, so the search can begin at the first event.
  auto events = bridge->wait_run_end(0);
  EXPECT_EQ(events.back().second["state"], "done");
  // With exceptions off, bad text gives a discarded value, and a record that cannot be read is
  // parsed as "null". Neither is an object, so the assertion stops the test before the fields are
  // used.
  json rec = json::parse(platform::read_file(record).value_or("null"), nullptr, false);
  ASSERT_TRUE(rec.is_object());
  std::vector<std::string> argv = rec["argv"];
  // The script and five pairs of option and value make 1 + 5 * 2 = 11, which puts the values at
  // the even indexes.
  ASSERT_EQ(argv.size(), 11u);  // the interpreter keeps "-u" to itself
  EXPECT_EQ(argv[0], (launcher / "engine" / "qm4_quorle_setup.py").string());
  EXPECT_EQ(argv[2], launcher.string());  // --repo: the launcher folder
  EXPECT_EQ(argv[4], launcher.string());  // --install: the game folder
  EXPECT_EQ(argv[9], "--skip");
  // The empty value is still passed as an argument of its own; if it were dropped, "--skip" would
  // stand without one.
  EXPECT_EQ(argv[10], "");
  EXPECT_EQ(rec["cwd"], launcher.string());
  auto lines = log_lines(events);
  EXPECT_TRUE(lines[1].starts_with("> python.exe -u ")) << lines[1];
  // The release layout keeps its log in the game folder.
  std::string log = platform::read_file(launcher / "setup.log").value_or("");
  EXPECT_NE(log.find("step lift\n"), std::string::npos);
}

// Helpers that left the engine's tree, holding its output, end with it.
TEST_F(SetupBridgeTest, ClosingDuringABuildEndsTheEnginesTree) {
  checkout();
  choose_dump(dump.string());
  auto bridge = start_launcher();
  play({{"FAKE_SCENARIO", "steps"}, {"FAKE_STOP_AFTER", 1}, {"FAKE_GRANDCHILD", 1}, {"FAKE_ESCAPE", 1}});
  EXPECT_EQ(bridge->call("start_setup"), std::make_pair(200, json(nullptr)));
  bridge->wait_until([](const auto& events) { return contains(log_lines(events), "waiting in doctor"); });
  // Read while the engine is held in its step, since the pids are needed after the bridge is gone.
  auto tree = read_pids(pids);
  ASSERT_EQ(tree.size(), 4u);  // the engine, its grandchild and two helpers
  bridge->terminate();
  // Code 0 means that the bridge ended in an orderly way on SIGTERM instead of being cut off by
  // it.
  EXPECT_EQ(bridge->wait_exit(), 0);
  // Nothing waits between the bridge's exit and this check, so the tree has to be gone by the time
  // the bridge exits.
  for (pid_t pid : tree) EXPECT_FALSE(platform::process_running(pid)) << pid;
}

}  // namespace
