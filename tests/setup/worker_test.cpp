/*
 * Runs the setup worker against a fake engine program installed where the Python interpreter would
 * be, and checks what reaches the page, the shared state, the log file and the process list. A
 * test builds a job, which also picks the engine's scenario through the environment, and starts
 * the worker, which sends its events to a FakeHost from the background. The test then reads events
 * until a final status arrives, and after that examines the log and the processes. Variables must
 * be set before the start, since the engine takes its orders from them. Two closing tests cover
 * paths and the logged command without running anything.
 */
#include "setup/worker.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/fake_host.h"
#include "common/game_files.h"
#include "common/links.h"
#include "common/scoped_env.h"
#include "common/support_program.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "setup/modules.h"
#include "setup/view.h"

namespace setup {
namespace {

using test_support::FakeHost;
using test_support::TempDir;
using json = nlohmann::ordered_json;

// A file that cannot be read counts as empty. Cleanup relies on this: if no engine ever started,
// there is no list of process ids and nothing to kill.
std::string read_text(const fs::path& file) {
  auto text = platform::read_file(file);
  return text ? *text : std::string();
}

// Drops the line feeds, so the result can be compared directly with the lines sent in events. A
// last line without a line feed still counts.
std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Expects one decimal id per line; other text makes std::stoul throw. Tests rely on the file's
// order, with the engine first.
std::vector<platform::ProcessId> read_pids(const fs::path& file) {
  std::vector<platform::ProcessId> pids;
  for (const auto& line : read_lines(file)) pids.push_back(static_cast<platform::ProcessId>(std::stoul(line)));
  return pids;
}

#ifdef _WIN32
// A path as the worker's messages quote it: backslashes doubled.
std::string escaped(const fs::path& path) {
  std::string out;
  for (char c : platform::to_utf8(path)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}
#endif

// The three states that end a run. Waiting loops stop on them, so a new final state has to be
// added here or those loops run into their timeout.
bool is_final(const json& status) {
  auto state = status["state"].get<std::string>();
  return state == "done" || state == "cancelled" || state == "error";
}

// A repository with an engine script, the fake engine as the interpreter
// that runs it (it ignores the script), and a game folder.
class WorkerTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The worker starts this path believing it is Python, so the fake engine receives the real
  // command line, folder and environment.
  fs::path python = dir.path() / "python" / (std::string("python3") + test_support::EXE_SUFFIX);
  fs::path repo = dir.path() / "repo";
  fs::path game = dir.path() / "game";
  fs::path record = dir.path() / "record.json";
  fs::path gate = dir.path() / "gate";
  fs::path pids = dir.path() / "pids";
  test_support::ScopedEnv env;
  FakeHost host;
  // Shared ownership, because start_setup_worker returns while the run is still going on and both
  // sides use this state.
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  void SetUp() override {
    test_support::write_text(repo / "tools" / "setup" / "qm4_quorle_setup.py", "# run by the fake engine's rules\n");
    test_support::install_support_program("fake_engine", python);
    env.set("FAKE_RECORD", record.string());
    env.set("FAKE_GATE", gate.string());
    env.set("FAKE_PIDS", pids.string());
    // Cleared so that each test begins with an engine that does not stop midway, start helpers or
    // flood; a test turns on what it needs.
    env.set("FAKE_STOP_AFTER", nullptr);
    env.set("FAKE_GRANDCHILD", nullptr);
    env.set("FAKE_LINES", nullptr);
    env.set("FAKE_ESCAPE", nullptr);
  }
  void TearDown() override {
    // Nothing of a failed test may keep running.
    test_support::write_text(gate, "");
    // Killing by recorded id also reaches processes that a failed test left behind. The gate is
    // opened first, and the list is empty when no engine ran.
    for (platform::ProcessId pid : read_pids(pids)) platform::kill_process_tree(pid);
  }

  // Has a side effect: the scenario goes into the process environment, not into the job. Two jobs
  // built in advance would both run the later scenario, so build each one right before its start.
  EngineJob job(const std::string& scenario) {
    env.set("FAKE_SCENARIO", scenario);
    EngineJob job;
    job.repo = repo;
    job.game = game;
    job.exefs = dir.path() / "dump" / "exefs";
    job.romfs = dir.path() / "dump" / "romfs";
    job.log_path = repo / "work" / "setup.log";
    job.log_path_display = job.log_path.string();
    job.exefs_display = job.exefs.string();
    job.romfs_display = job.romfs.string();
    job.launcher_dir = dir.path() / "launcher";
    job.find_python = [this] { return std::optional<fs::path>(python); };
    job.engine_python = [this] { return python; };
    // Uses the real check on the step file, so a run's outcome depends on what the fake engine
    // wrote there as well as on how it exited.
    job.finished = [](const fs::path& g) { return setup_finished(g); };
    return job;
  }

  // Returns void because ASSERT macros need that. A failed start leaves only this helper, so the
  // calling test carries on and fails in its wait.
  void start(EngineJob j) {
    auto started = start_setup_worker(host.sink(), shared, [j] { return j; });
    ASSERT_TRUE(started.has_value()) << started.error();
  }

  // The events of the run once its final status has been sent.
  std::vector<std::pair<std::string, json>> wait_final() { return wait_final(host); }
  static std::vector<std::pair<std::string, json>> wait_final(FakeHost& on) {
    for (std::size_t count = 1;; ++count) {
      // The limit applies to each new event, not to the whole run, so a long run passes as long as
      // it keeps reporting. Looking at one more event per round means no final status is skipped.
      if (!on.wait_for_events(count, std::chrono::seconds(60))) {
        ADD_FAILURE() << "the run did not end";
        return on.events();
      }
      auto events = on.events();
      const auto& [name, payload] = events[count - 1];
      if (name == "setup-status" && is_final(payload)) return events;
    }
  }

  static std::vector<json> statuses(const std::vector<std::pair<std::string, json>>& events) {
    std::vector<json> out;
    for (const auto& [name, payload] : events)
      if (name == "setup-status") out.push_back(payload);
    return out;
  }
  // One setup-log event carries an array of lines. Flattening the batches gives the order the page
  // would show, whatever their sizes were.
  static std::vector<std::string> log_lines(const std::vector<std::pair<std::string, json>>& events) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events)
      if (name == "setup-log")
        for (const auto& line : payload) out.push_back(line.get<std::string>());
    return out;
  }
  // Copies under the lock, since the worker may be adding lines at the same time.
  std::vector<std::string> ring() {
    std::lock_guard lock(shared->log_mutex);
    return {shared->log.begin(), shared->log.end()};
  }
  // Throws if the engine never wrote its record, because empty text is not valid JSON.
  json recorded() { return json::parse(read_text(record)); }
};

// Follows one successful run through every output: the command the engine received, the statuses,
// and the log as events, ring and file.
TEST_F(WorkerTest, RunsTheEngineToDoneWithLiveStatusAndLog) {
  EngineJob j = job("done");
  j.dlc = dir.path() / "dump" / "dlc";
  j.no_streamline = true;
  j.home = dir.path().string();
  start(j);
  auto events = wait_final();

  // The engine's command line, folder and environment.
  json rec = recorded();
  std::vector<std::string> argv = rec["cmdline"];
  std::string script = (repo / "tools" / "setup" / "qm4_quorle_setup.py").string();
  // Compared as a whole list, so an added, missing or reordered argument fails. The DLC folder is
  // not among them; it travels in QM4_AOC_DIR, checked below.
  EXPECT_EQ(argv, (std::vector<std::string>{python.string(), "-u", script, "--repo", repo.string(), "--install",
                                            game.string(), "--exefs", j.exefs.string(), "--romfs", j.romfs.string(),
                                            "--skip", "doctor", "--no-streamline"}))
      << rec.dump();
  EXPECT_EQ(rec["cwd"], repo.string());
  EXPECT_EQ(rec["env"]["PYTHONUNBUFFERED"], "1");
  // Ninja then starts its lines with finished and total counts, such as "[12/340] ".
  EXPECT_EQ(rec["env"]["NINJA_STATUS"], "[%f/%t] ");
  EXPECT_EQ(rec["env"]["QM4_AOC_DIR"], j.dlc->string());
#ifdef _WIN32
  EXPECT_EQ(rec["priority"], "below normal");
#else
  EXPECT_EQ(rec["nice"], 10);
#endif
  // The engine finds its input empty, so it cannot hang waiting for someone to type.
  EXPECT_EQ(rec["stdin"], "");

  // Status: "Setting up..." before the engine, every progress line, then done.
  auto st = statuses(events);
  ASSERT_GE(st.size(), 4u);
  EXPECT_EQ(st.front().dump(), R"({"state":"running","step":"setup","done":0,"total":0,"message":"Setting up..."})");
  // Searched for rather than indexed, since the number of statuses in between is not fixed. The
  // counts can move while the message stays the same.
  EXPECT_NE(
      std::find(
          st.begin(), st.end(),
          json{{"state", "running"}, {"step", "setup"}, {"done", 120}, {"total", 5000}, {"message", "Setting up..."}}),
      st.end());
  EXPECT_NE(
      std::find(
          st.begin(), st.end(),
          json{{"state", "running"}, {"step", "setup"}, {"done", 7}, {"total", 10}, {"message", "Working on lift"}}),
      st.end());
  EXPECT_EQ(st.back().dump(),
            R"({"state":"done","step":"","done":0,"total":0,"message":"Setup finished. Press Play."})");
  EXPECT_EQ(shared->get_status().state, core::RunState::done);

  // The log: header, command (home folder hidden), both streams, decoded lines.
  auto lines = log_lines(events);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "--- setup: dump exefs " + j.exefs.string() + ", romfs " + j.romfs.string());
  // Swaps the home prefix for $HOME by cutting off its length. This works because every path here
  // lies under the temporary folder that serves as home. The header line above is not shortened,
  // and the interpreter shows as its file name alone.
  auto hidden = [&](const fs::path& p) { return "$HOME" + platform::to_utf8(p).substr(j.home->size()); };
  EXPECT_EQ(lines[1], "> " + platform::to_utf8(python.filename()) + " -u " + hidden(script) + " --repo " +
                          hidden(repo) + " --install " + hidden(game) + " --exefs " + hidden(j.exefs) + " --romfs " +
                          hidden(j.romfs) + " --skip doctor --no-streamline");
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  // Covers the awkward endings: CRLF loses its carriage return, an invalid byte becomes U+FFFD, an
  // empty line is kept, stderr joins stdout, and a last line without a line feed is not lost.
  for (const char* line :
       {"scan: 120 5000 files", "[12/340] Building CXX object lift.o", "crlf line", "bad \xEF\xBF\xBD byte", "",
        "warning on stderr", "step lift", "last line without a line feed"})
    EXPECT_TRUE(has(line)) << line;
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("@progress")) << line;
  // All three copies agree because this run is shorter than the 600 lines the ring keeps.
  EXPECT_EQ(ring(), lines);
  EXPECT_EQ(read_lines(j.log_path), lines);
  EXPECT_EQ(shared->engine().root(), 0u);
}

// Maps the way the engine ends to the final state and message. A partial end counts as a pause
// even though nobody cancelled; the engine's own error text is preferred, and otherwise the exit
// code and log path are reported. In the signal case 137 is 128 plus signal 9.
TEST_F(WorkerTest, EndsByTheEnginesExit) {
  struct Case {
    const char* scenario;
    const char* state;
    std::string message;
  };
  const std::string log = (repo / "work" / "setup.log").string();
  const Case cases[] = {
      {"partial", "cancelled", "Paused. Set up continues where it stopped."},
      {"error", "error", "The dump is damaged.\nDump it again."},
      {"fail", "error",
       "Setting up... failed (exit code: 3). The last lines of the log say why; the full log is " + log + "."},
#ifdef _WIN32
      // A crash: the exception's code.
      {"signal", "error",
       "Setting up... failed (exit code: 0xc0000005). The last lines of the log say why; the full log is " + log + "."},
#else
      {"signal", "error",
       "Setting up... failed (exit code: 137). The last lines of the log say why; the full log is " + log + "."},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    FakeHost fresh;
    // The capture calls job() as the lambda is created, so the scenario is in the environment
    // before the worker starts.
    auto started = start_setup_worker(fresh.sink(), shared, [j = job(c.scenario)] { return j; });
    ASSERT_TRUE(started.has_value());
    for (std::size_t n = 1; fresh.wait_for_events(n, std::chrono::seconds(60)); ++n) {
      auto events = fresh.events();
      if (events.back().first == "setup-status" && is_final(events.back().second)) break;
    }
    auto events = fresh.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().second["state"], c.state);
    EXPECT_EQ(events.back().second["message"], c.message);
    if (std::string(c.state) == "error") {
      auto lines = log_lines(events);
      // A message with a line break stays one entry in the event but takes two lines in the file,
      // which is why the file is checked by its ending here.
      EXPECT_EQ(lines.back(), "error: " + c.message);
      EXPECT_TRUE(read_text(log).ends_with(lines.back() + "\n"));
    }
  }
  // The engine's own error line is logged unchanged.
  auto all = read_lines(log);
  EXPECT_NE(std::find(all.begin(), all.end(), "@error The dump is damaged.\\nDump it again."), all.end());
  // The log grew over every run.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.starts_with("--- setup"); }), 4);
}

// The setup log has a fixed name: a link planted there is not appended
// through. The run goes on and its lines still reach the page.
TEST_F(WorkerTest, NeverAppendsThroughALinkAtTheLog) {
  QM4_SKIP_WITHOUT_LINKS();
  EngineJob j = job("done");
  const fs::path outside = dir.path() / "outside.txt";
  test_support::write_text(outside, "precious");
  // The work folder does not exist in a fresh repository, and the link needs a parent.
  fs::create_directories(j.log_path.parent_path());
  fs::create_symlink(outside, j.log_path);
  start(j);
  auto events = wait_final();
  EXPECT_EQ(statuses(events).back()["state"], "done");
  EXPECT_FALSE(log_lines(events).empty());
  EXPECT_EQ(read_text(outside), "precious");
}

// Calls run_setup_worker directly, which does the whole run before it returns, so no waiting is
// needed.
TEST_F(WorkerTest, FailuresBeforeTheEngineRuns) {
  struct Case {
    const char* name;
    std::function<void(EngineJob&)> change;
    std::string message;
  };
  // Keep the missing script last: it deletes the file from the shared repository, and a later case
  // would fail for that reason instead of its own. In the Linux start failure, the backslash and
  // the quote in the path each gain a backslash in the message.
  const Case cases[] = {
      {"no interpreter",
       [&](EngineJob& j) {
         j.find_python = [] { return std::optional<fs::path>(); };
         j.engine_python = [&] { return dir.path() / "no-python"; };
       },
       "Python was not found. Install Python 3.12 with zstandard, or set QM4_PYTHON to its python.exe."},
#ifdef _WIN32
      {"cannot start", [&](EngineJob& j) { j.engine_python = [&] { return dir.path() / "no python.exe"; }; },
       "could not start \"" + escaped(dir.path() / "no python.exe") +
           "\": " + platform::system_error_text(ERROR_FILE_NOT_FOUND)},
#else
      {"cannot start", [&](EngineJob& j) { j.engine_python = [&] { return dir.path() / "no\\where\"python"; }; },
       "could not start \"" + dir.path().string() + "/no\\\\where\\\"python\": No such file or directory (os error 2)"},
#endif
      {"no engine script", [&](EngineJob&) { fs::remove(repo / "tools" / "setup" / "qm4_quorle_setup.py"); },
       "the setup engine was not found at " + (repo / "tools" / "setup" / "qm4_quorle_setup.py").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineJob j = job("done");
    c.change(j);
    FakeHost fresh;
    run_setup_worker(j, fresh.sink(), shared);
    auto st = statuses(fresh.events());
    // Only the start failure gets as far as announcing the running state, so it sends two
    // statuses. The other two are noticed earlier and send just the error.
    ASSERT_EQ(st.size(), c.message.starts_with("could not") ? 2u : 1u);
    EXPECT_EQ(st.back()["state"], "error");
    EXPECT_EQ(st.back()["message"], c.message);
    EXPECT_EQ(log_lines(fresh.events()).back(), "error: " + c.message);
    // The engine writes this record when it runs, so its absence shows that it never did.
    EXPECT_FALSE(fs::exists(record));
  }
}

TEST_F(WorkerTest, AThrowEndsTheRunAsAnError) {
  // Before the job exists, and while the readers run: either way the run ends
  // with its reason, nothing keeps running and the launcher goes on.
  struct Case {
    const char* name;
    std::function<EngineJob()> prepare;
  };
  const Case cases[] = {
      {"preparing", []() -> EngineJob { throw std::runtime_error("the layout broke"); }},
      {"reading",
       [j = job("steps")]() mutable {
         j.clock = []() -> SteadyTime { throw std::runtime_error("the layout broke"); };
         return j;
       }},
  };
  // The hosts outlive the loop: a worker may still be returning from its
  // last event when the next case starts.
  FakeHost hosts[std::size(cases)];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    FakeHost& fresh = hosts[i];
    SCOPED_TRACE(c.name);
    // Succeeding for the second case also shows that a run ended by a throw gives up its claim on
    // the shared state.
    ASSERT_TRUE(start_setup_worker(fresh.sink(), shared, c.prepare).has_value());
    std::vector<std::pair<std::string, json>> events;
    for (std::size_t n = 1;; ++n) {
      ASSERT_TRUE(fresh.wait_for_events(n, std::chrono::seconds(60)));
      events = fresh.events();
      if (events[n - 1].first == "setup-status" && is_final(events[n - 1].second)) break;
    }
    EXPECT_EQ(events.back().second["state"], "error");
    EXPECT_EQ(events.back().second["message"], "the layout broke");
    EXPECT_EQ(log_lines(events).back(), "error: the layout broke");
    EXPECT_EQ(shared->engine().root(), 0u);
    for (platform::ProcessId pid : read_pids(pids)) EXPECT_FALSE(platform::process_running(pid)) << pid;
  }
}

TEST_F(WorkerTest, PauseKillsTheWholeTreeAndTheNextStartContinues) {
  // The engine finishes two steps and then waits in the third, so the pause hits a known point
  // instead of racing a running step. The grandchild shows that the kill goes deeper than the
  // engine itself.
  env.set("FAKE_STOP_AFTER", "2");
  env.set("FAKE_GRANDCHILD", "1");
  start(job("steps"));
  // Wait until the engine works on its third step.
  for (std::size_t n = 1;; ++n) {
    ASSERT_TRUE(host.wait_for_events(n, std::chrono::seconds(60)));
    auto lines = log_lines(host.events());
    if (std::find(lines.begin(), lines.end(), "waiting in sources") != lines.end()) break;
  }
  // One shared state allows one run at a time. The refusal leaves the current run alone, as the
  // checks below confirm.
  EXPECT_EQ(start_setup_worker(host.sink(), shared, [] { return EngineJob{}; }).error(), "Setup is already running.");
  auto tree = read_pids(pids);
  ASSERT_EQ(tree.size(), 2u);  // the engine, then its grandchild
  EXPECT_EQ(shared->engine().root(), tree[0]);

  cancel_setup(*shared);
  auto events = wait_final();
  EXPECT_EQ(events.back().second["state"], "cancelled");
  EXPECT_EQ(events.back().second["message"], "Paused. Set up continues where it stopped.");
  // Checked right after the final status, so the worker must have ended the processes before it
  // reports the pause.
  for (platform::ProcessId pid : tree) EXPECT_FALSE(platform::process_running(pid)) << pid;
  EXPECT_EQ(shared->engine().root(), 0u);
  // The step file survives the kill and still names the interrupted step, which is what the next
  // start continues from.
  EXPECT_EQ(read_setup_status_file(game).step, "sources");

  // A second start clears the flag and the engine goes on from its step file.
  env.set("FAKE_STOP_AFTER", nullptr);
  env.set("FAKE_GRANDCHILD", nullptr);
  // A new host keeps the first run's events out; otherwise its final status would end the wait at
  // once.
  FakeHost again;
  ASSERT_TRUE(start_setup_worker(again.sink(), shared, [j = job("steps")] { return j; }).has_value());
  EXPECT_EQ(wait_final(again).back().second["state"], "done");
  auto lines = log_lines(again.events());
  // Both checks are needed: the engine says where it resumes, and the finished step "tools" does
  // not run again.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "continuing after doctor"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "step tools"), lines.end());
}

TEST_F(WorkerTest, PauseBeforeTheEngineStartsEndsWithoutStartingIt) {
  std::promise<void> cancelled;
  // The preparing callback blocks on this until the test has cancelled, which fixes the order of
  // events. A shared future is used because it can be copied along with the lambda, while a plain
  // one can only be moved.
  auto go = cancelled.get_future().share();
  auto started = start_setup_worker(host.sink(), shared, [&, go, j = job("done")] {
    go.wait();
    return j;
  });
  ASSERT_TRUE(started.has_value());
  // Starting sets the running state at once, before preparation is over, so a second start can
  // already be refused.
  EXPECT_EQ(shared->get_status().state, core::RunState::running);
  EXPECT_EQ(shared->get_status().step, "python");
  EXPECT_TRUE(host.events().empty());  // the claim itself sends nothing
  cancel_setup(*shared);
  // Must follow the cancel. Released earlier, the worker could start the engine before it sees the
  // flag.
  cancelled.set_value();
  auto st = statuses(wait_final());
  // The cancelled status is the sole one: a run stopped this early never announces that it is
  // running.
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0]["state"], "cancelled");
  EXPECT_FALSE(fs::exists(record));
}

// Helpers that left the engine's tree (one in a session of its own, a daemon
// adopted by init) still hold its output: the pause ends anyway, ends them
// too, and the next run starts.
TEST_F(WorkerTest, PauseEndsHelpersThatEscapedTheTree) {
  env.set("FAKE_STOP_AFTER", "2");
  env.set("FAKE_ESCAPE", "1");
  start(job("steps"));
  for (std::size_t n = 1;; ++n) {
    ASSERT_TRUE(host.wait_for_events(n, std::chrono::seconds(60)));
    auto lines = log_lines(host.events());
    if (std::find(lines.begin(), lines.end(), "waiting in sources") != lines.end()) break;
  }
  auto tree = read_pids(pids);
  ASSERT_EQ(tree.size(), 3u);  // the engine and its two helpers

  const auto asked = std::chrono::steady_clock::now();
  cancel_setup(*shared);
  auto events = wait_final();
  // A worker that waited for the helpers to close the output could hang here, so the pause has a
  // time limit as well as a result.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_EQ(events.back().second["state"], "cancelled");
  for (platform::ProcessId pid : tree) EXPECT_FALSE(platform::process_running(pid)) << pid;
  EXPECT_EQ(shared->engine().root(), 0u);

  env.set("FAKE_STOP_AFTER", nullptr);
  env.set("FAKE_ESCAPE", nullptr);
  FakeHost again;
  // The new run shows that the escaped helpers left nothing behind that blocks a start on the same
  // shared state.
  ASSERT_TRUE(start_setup_worker(again.sink(), shared, [j = job("steps")] { return j; }).has_value());
  EXPECT_EQ(wait_final(again).back().second["state"], "done");
}

// An engine that ends normally while processes it started still hold its
// output (in its group, in a session of their own, adopted by init): the run
// ends with the engine's own outcome, and nothing it started is left.
TEST_F(WorkerTest, AnEngineThatEndsLeavingHelpersEndsDone) {
  // Both kinds of leftover at once: one inside the engine's tree and two outside it.
  env.set("FAKE_GRANDCHILD", "1");
  env.set("FAKE_ESCAPE", "1");
  const auto begun = std::chrono::steady_clock::now();
  start(job("steps"));
  auto events = wait_final();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
  EXPECT_EQ(events.back().second["state"], "done");
  auto tree = read_pids(pids);
  EXPECT_EQ(tree.size(), 4u);  // the engine, its grandchild and two helpers
  for (platform::ProcessId pid : tree) EXPECT_FALSE(platform::process_running(pid)) << pid;
  auto lines = log_lines(events);
  // These lines would appear if the helpers had been allowed to finish. Their absence shows they
  // were ended rather than waited for.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "grandchild done"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "helper done"), lines.end());
}

// The page, the file and the ring have different duties under load: events and file carry all
// 30002 lines, while the ring keeps the newest 600.
TEST_F(WorkerTest, FloodOfLinesKeepsTheRingAndBatchesAndLogsEveryLine) {
  env.set("FAKE_LINES", "30000");
  start(job("burst"));
  auto events = wait_final();
  auto lines = log_lines(events);
  ASSERT_EQ(lines.size(), 30002u);  // header, command and the burst
  for (int i : {0, 12345, 29999})
    EXPECT_EQ(lines[static_cast<std::size_t>(i) + 2],
              fmt::format("line {} of the burst, as a compiler would print it", i));
  std::size_t batches = 0;
  for (const auto& [name, payload] : events)
    if (name == "setup-log") {
      ++batches;
      EXPECT_LE(payload.size(), 201u);
    }
  // Integer division gives 300, so a batch must hold more than 100 lines on average. Sending line
  // by line would pass the size limit above but fail here.
  EXPECT_LT(batches, 30002u / 100);
  auto r = ring();
  ASSERT_EQ(r.size(), 600u);
  EXPECT_EQ(r.back(), lines.back());
  EXPECT_EQ(read_lines(repo / "work" / "setup.log").size(), 30002u);
}

TEST_F(WorkerTest, PauseDuringAFloodEndsTheRun) {
  // Far more lines than could pass before the cancel, so the run cannot end by itself and hide a
  // pause that does not work.
  env.set("FAKE_LINES", "5000000");
  start(job("burst"));
  // Once the flood is under way (past the header and command lines).
  for (std::size_t n = 1;; ++n) {
    ASSERT_TRUE(host.wait_for_events(n, std::chrono::seconds(60)));
    if (log_lines(host.events()).size() > 1000) break;
  }
  cancel_setup(*shared);
  auto events = wait_final();
  EXPECT_EQ(events.back().second["state"], "cancelled");
  // The full output would be 5000002 lines with header and command; fewer means that the flood was
  // cut short.
  EXPECT_LT(log_lines(events).size(), 5000002u);
  for (platform::ProcessId pid : read_pids(pids)) EXPECT_FALSE(platform::process_running(pid)) << pid;
}

// Works on made-up paths and compares only the results. A checkout logs to the repository's work
// folder and keeps its dump under game/dump, while a release puts both in the game folder.
TEST(SetupPaths, FollowTheLayout) {
  BuildContext checkout{core::Layout{"/opt/launcher", {}, std::nullopt, "/src/qm4", "/src/qm4/work/play"}, "/d/exefs",
                        "/d/romfs", std::nullopt};
  BuildContext release = checkout;
  release.layout = core::Layout{"/opt/qm4", {}, "/opt/qm4/tools", "/opt/qm4", "/games/qm4"};
  EXPECT_EQ(make_engine_job(checkout).log_path, fs::path("/src/qm4/work/setup.log"));
  EXPECT_EQ(make_engine_job(release).log_path, fs::path("/games/qm4/setup.log"));
  EXPECT_EQ(game_exefs_dir(checkout.layout), fs::path("/src/qm4/game/dump/exefs"));
  EXPECT_EQ(game_exefs_dir(release.layout), fs::path("/games/qm4/exefs"));
  EXPECT_EQ(join_game_path(release, {"setup", "status.json"}), fs::path("/games/qm4/setup/status.json"));
  // No parts gives the game folder itself, without a trailing separator, which would make the
  // paths compare unequal.
  EXPECT_EQ(join_game_path(release, {}), fs::path("/games/qm4"));
}

// The home folder is replaced as plain text wherever it occurs, not by whole path parts:
// "/home/p/home/pdir" becomes "$HOME$HOMEdir". An empty home or "/" is left alone, since "/" would
// match every separator. The empty last argument leaves a trailing space.
TEST(CommandLogLine, HomeFolderIsHiddenUnlessEmptyOrRoot) {
  platform::SpawnOptions command;
  command.argv = {"/home/p/py/python3", "-u", "/home/p/x/s.py", "--repo", "/home/p/home/pdir", "--skip", ""};
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"/home/p", "> python3 -u $HOME/x/s.py --repo $HOME$HOMEdir --skip "},
      {std::nullopt, "> python3 -u /home/p/x/s.py --repo /home/p/home/pdir --skip "},
      {"", "> python3 -u /home/p/x/s.py --repo /home/p/home/pdir --skip "},
      {"/", "> python3 -u /home/p/x/s.py --repo /home/p/home/pdir --skip "},
  };
  for (const auto& [home, line] : cases) EXPECT_EQ(command_log_line(command, home), line);
  command.argv = {"python", "bad\xFF"};
  // An invalid byte becomes U+FFFD, so the line can go into a JSON event as valid UTF-8.
  EXPECT_EQ(command_log_line(command, std::nullopt), "> python bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace setup
