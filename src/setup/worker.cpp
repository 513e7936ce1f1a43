#include "setup/worker.h"

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "core/disk_space.h"
#include "core/layout.h"
#include "core/text.h"
#include "platform/fail.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "setup/cpu.h"
#include "setup/engine_lines.h"
#include "setup/line_protocol.h"
#include "setup/run_end.h"
#include "setup/tools.h"
#include "setup/view.h"

namespace setup {

namespace {

constexpr auto RECEIVE_WAIT = std::chrono::milliseconds(150);
constexpr const char* SETTING_UP = "Setting up...";
constexpr const char* NO_PYTHON =
    "Python was not found. Install Python 3.12 with zstandard, or set QM4_PYTHON to its python.exe.";

// Once the engine has ended, its readers wait this long at most for a process
// that still holds its pipes (one the tree kill could not end) before they
// stop reading, so such a process never keeps the run "running".
constexpr auto PIPE_GRACE = std::chrono::seconds(2);
// How often the read loop looks whether the engine has ended while its lines
// still arrive.
constexpr auto END_LOOK_EVERY = std::chrono::milliseconds(50);

// The started engine, its two reader threads and its end. Should the run
// unwind while the readers still run, they are stopped and joined here: a
// joinable thread left behind would end the launcher.
class EngineRun {
 public:
  EngineRun(platform::Child& child, LineQueue& queue, Shared& shared)
      : m_child(child), m_queue(queue), m_shared(shared) {
    m_pipes[0] = m_child.take_output();
    m_pipes[1] = m_child.take_errors();
    m_shared.set_engine(m_child.tree());
  }
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;
  ~EngineRun() {
    if (!m_readers[0].joinable() && !m_readers[1].joinable()) return;
    m_queue.close_receiver();
    m_stop.stop();
    if (!m_end) (void)finish();
    join();
  }

  // The readers share the engine's lower priority, so a chatty engine is not
  // preempted at every line it writes (as the other end of a shell pipe
  // would not be).
  void start_readers() {
    for (int i = 0; i < 2; ++i) {
      m_readers[i] = platform::start_thread([this, i] {
        platform::lower_thread_priority();
        forward_pipe_lines(m_pipes[i], m_stop, m_queue);
      });
    }
  }

  // Kills the engine's tree, and whatever holds its pipes, while it runs.
  void kill() {
    if (!m_end) m_child.tree().kill_tree();
  }

  // Looks whether the engine has ended; once it has, finishes it and from
  // then on stops the readers when the grace period is over.
  void poll_end(SteadyTime now) {
    if (!m_end) {
      auto exited = m_child.has_exited_no_reap();
      if (exited && !*exited) return;
      m_end = finish();
      m_stop_at = now + PIPE_GRACE;
    } else if (now >= m_stop_at) {
      m_stop.stop();
    }
  }

  void join() {
    for (auto& reader : m_readers)
      if (reader.joinable()) reader.join();
  }

  // Waits for the engine's end when poll_end has not seen it yet.
  Result<platform::ExitStatus> end() {
    if (!m_end) m_end = finish();
    return *m_end;
  }

 private:
  // The ended engine's tree is killed (a helper it left behind would hold its
  // pipes or the game folder) before the engine is reaped, and a cancel no
  // longer finds it.
  Result<platform::ExitStatus> finish() {
    auto ended = m_child.wait_exit_no_reap();
    if (ended) m_child.tree().kill_tree();
    m_shared.set_engine({});
    if (!ended) return std::unexpected(ended.error().message());
    return platform::with_message(m_child.wait());
  }

  platform::Child& m_child;
  LineQueue& m_queue;
  Shared& m_shared;
  platform::OutputPipe m_pipes[2];
  platform::ReadStop m_stop;
  std::thread m_readers[2];
  std::optional<Result<platform::ExitStatus>> m_end;
  SteadyTime m_stop_at{};
};

// "\"/usr/bin/python3\"" with backslashes and double quotes escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

void emit_setup_log(const core::EventSink& events, std::vector<std::string> lines) {
  // The lines move into the payload: a batch is up to 200 of them, every
  // quarter second of a chatty build.
  nlohmann::ordered_json payload = nlohmann::ordered_json::array();
  auto& items = payload.get_ref<nlohmann::ordered_json::array_t&>();
  items.reserve(lines.size());
  for (auto& line : lines) items.emplace_back(std::move(line));
  events(LOG_EVENT, payload);
}

void emit_setup_status(const core::EventSink& events, const SetupProgress& progress) {
  events(STATUS_EVENT, nlohmann::ordered_json(progress));
}

// One run's own state: the log file, and the events it sends.
class RunContext {
 public:
  RunContext(const EngineJob& job, const core::EventSink& events, Shared& shared)
      : m_job(job), m_events(events), m_shared(shared) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // A log that cannot be opened leaves the run without its file, not without its lines.
  void open_log() {
    if (auto log = platform::File::append(m_job.log_path)) m_log = std::move(*log);
  }

  void append_log(std::vector<std::string> lines) {
    if (lines.empty()) return;
    {
      std::lock_guard lock(m_shared.log_mutex);
      append_to_ring(m_shared.log, lines);
    }
    if (m_log.is_open()) {
      // One write per batch, so a batch never interleaves with another writer.
      std::size_t size = 0;
      for (const auto& line : lines) size += line.size() + 1;
      std::string bytes;
      bytes.reserve(size);
      for (const auto& line : lines) {
        bytes += line;
        bytes += '\n';
      }
      (void)m_log.write_all(bytes);
    }
    emit_setup_log(m_events, std::move(lines));
  }

  void set_progress(std::uint64_t done, std::uint64_t total, std::string message) {
    SetupProgress progress{core::RunState::running, "setup", std::move(message), done, total};
    m_shared.set_status(progress);
    emit_setup_status(m_events, progress);
  }

  void finish(const SetupProgress& end) {
    if (end.state == core::RunState::error) append_log({fmt::format("error: {}", end.message)});
    m_shared.set_status(end);
    (void)m_log.close();
    emit_setup_status(m_events, end);
  }

 private:
  const EngineJob& m_job;
  const core::EventSink& m_events;
  Shared& m_shared;
  platform::File m_log;
};

SetupProgress failed(const std::string& text) {
  return final_status(core::RunState::error, platform::utf8_lossy(text));
}

// The engine's script: `engine/qm4_quorle_setup.py` beside the launcher, else
// `tools/setup/qm4_quorle_setup.py` in the repository.
Result<fs::path> find_engine_script(const fs::path& launcher_dir, const fs::path& repo) {
  fs::path beside = launcher_dir / "engine" / "qm4_quorle_setup.py";
  if (core::is_file(beside)) return beside;
  fs::path in_repo = repo / "tools" / "setup" / "qm4_quorle_setup.py";
  if (core::is_file(in_repo)) return in_repo;
  return fail("the setup engine was not found at {}", platform::to_utf8(in_repo));
}

// Runs the engine and reads it to its end; answers the final status.
SetupProgress run_engine(const EngineJob& job, RunContext& run, Shared& shared) {
  std::error_code ec;
  fs::create_directories(job.repo / "work", ec);  // the engine's own; a failure shows later if it matters
  run.open_log();
  run.append_log({fmt::format("--- setup: dump exefs {}, romfs {}", job.exefs_display, job.romfs_display)});

  auto script = find_engine_script(job.launcher_dir, job.repo);
  if (!script) return failed(script.error());
  if (!job.find_python() && !core::is_file(job.engine_python())) return failed(NO_PYTHON);
  const fs::path python = job.engine_python();
  platform::SpawnOptions command = engine_command(job, python, *script);

  // A pause asked for before the engine starts ends the run here.
  if (shared.cancel_requested()) return final_status(core::RunState::cancelled, PAUSED_MESSAGE);
  run.set_progress(0, 0, SETTING_UP);
  run.append_log({command_log_line(command, job.home)});

  auto child = platform::spawn(command);
  if (!child)
    return failed(fmt::format("could not start {}: {}", quoted(platform::to_utf8(python)), child.error().reason()));
  LineQueue queue(2);
  EngineRun engine(*child, queue, shared);
  engine.start_readers();

  LogBatcher batch(job.clock());
  std::optional<std::string> last_error;
  // The loop ends when both pipes are closed, or once the engine has ended and
  // the readers have stopped waiting for a process that still holds them.
  std::optional<SteadyTime> last_kill;
  SteadyTime next_end_look{};
  // The clock is read once per line: the time after one line is the time
  // before the next.
  SteadyTime now = job.clock();
  for (;;) {
    // While a pause is under way the kill is repeated once per receive wait,
    // not once per line: the lines already queued may number thousands, and
    // each kill walks the process table.
    if (shared.cancel_requested() && (!last_kill || now - *last_kill >= RECEIVE_WAIT)) {
      engine.kill();
      last_kill = now;
    }
    // Not at every line: each look at the engine is a system call.
    if (now >= next_end_look) {
      engine.poll_end(now);
      next_end_look = now + END_LOOK_EVERY;
    }
    auto got = queue.receive(RECEIVE_WAIT);
    if (std::holds_alternative<LineQueue::Disconnected>(got)) break;
    if (auto* line = std::get_if<std::string>(&got)) {
      LineEffect effect = read_engine_line(*line);
      if (effect.progress) run.set_progress(effect.progress->done, effect.progress->total, effect.progress->message);
      if (effect.error) last_error = std::move(effect.error);
      if (effect.logged) batch.add(std::move(*line));
    }
    now = job.clock();
    run.append_log(batch.take_due(now));
  }
  run.append_log(batch.take_all());
  engine.join();

  auto status = engine.end();
  if (!status) return failed(status.error());

  RunFacts facts;
  facts.cancelled = shared.cancel_requested();
  facts.exit_code = static_cast<std::uint32_t>(status->code());
  facts.finished = facts.exit_code == 0 && job.finished(job.game);
  facts.last_error = std::move(last_error);
  facts.log_path = job.log_path_display;
  return decide_run_end(facts);
}

}  // namespace

fs::path join_game_path(const BuildContext& context, const std::vector<std::string>& parts) {
  fs::path path = context.layout.game;
  for (const auto& part : parts) path /= part;
  return path;
}

EngineJob make_engine_job(const BuildContext& context) {
  EngineJob job;
  job.repo = context.layout.repo;
  job.game = context.layout.game;
  job.exefs = context.exefs;
  job.romfs = context.romfs;
  job.dlc = context.dlc;
  job.release = context.layout.release();
  job.no_streamline = context.layout.config.no_streamline;
  job.log_path = core::setup_log_path(context.layout);
  job.log_path_display = core::display_path(job.log_path);
  job.exefs_display = core::display_path(context.exefs);
  job.romfs_display = core::display_path(context.romfs);
  job.launcher_dir = context.layout.launcher;
  if (auto home = platform::home_folder()) job.home = platform::to_utf8(*home);
  job.find_python = [] { return find_python(); };
  job.engine_python = [context] { return engine_python_path(context); };
  job.finished = [](const fs::path& game) { return setup_finished(game); };
  return job;
}

platform::SpawnOptions engine_command(const EngineJob& job, const fs::path& python, const fs::path& script) {
  platform::SpawnOptions command;
  command.argv = {platform::to_utf8(python),    "-u",        platform::to_utf8(script),    "--repo",
                  platform::to_utf8(job.repo),  "--install", platform::to_utf8(job.game),  "--exefs",
                  platform::to_utf8(job.exefs), "--romfs",   platform::to_utf8(job.romfs), "--skip",
                  job.release ? "" : "doctor"};
  if (job.no_streamline) command.argv.push_back("--no-streamline");
  command.cwd = job.repo;
  command.env = {{"PYTHONUNBUFFERED", "1"}, {"NINJA_STATUS", "[%f/%t] "}};
  if (job.dlc) command.env.emplace_back("QM4_AOC_DIR", platform::to_utf8(*job.dlc));
  command.in = platform::Stdio::null();
  command.out = platform::Stdio::pipe();
  command.err = platform::Stdio::pipe();
  command.below_normal_priority = true;
  return command;
}

std::string command_log_line(const platform::SpawnOptions& command, const std::optional<std::string>& home) {
  // "/" as the home folder would turn every path into "$HOME...".
  const bool hide_home = home && !home->empty() && *home != "/";
  std::string line = "> " + platform::to_utf8(fs::path(command.argv.at(0)).filename());
  for (std::size_t i = 1; i < command.argv.size(); ++i) {
    std::string arg = command.argv[i];
    if (hide_home) {
      for (std::size_t pos = arg.find(*home); pos != std::string::npos; pos = arg.find(*home, pos + 5)) {
        arg.replace(pos, home->size(), "$HOME");
      }
    }
    line += ' ';
    line += arg;
  }
  return platform::utf8_lossy(line);
}

namespace {

void run_prepared_worker(const std::function<EngineJob()>& prepare, const core::EventSink& events,
                         const std::shared_ptr<Shared>& shared) {
  // Until `prepare` answers the job is empty: a failure then is shown and
  // kept in the ring, but there is no log file to append it to yet.
  EngineJob job;
  RunContext run(job, events, *shared);
  SetupProgress end;
  try {
    job = prepare();
    end = run_engine(job, run, *shared);
  } catch (const std::exception& e) {
    // A worker never dies silently: the player sees why the run stopped.
    end = failed(e.what());
  }
  run.finish(end);
}

}  // namespace

void run_setup_worker(const EngineJob& job, const core::EventSink& events, const std::shared_ptr<Shared>& shared) {
  run_prepared_worker([&job] { return job; }, events, shared);
}

Result<void> start_setup(core::EventSink events, const std::shared_ptr<Shared>& shared,
                         const Result<core::Layout>& layout, const platform::FreeSpaceProbe& free_space) {
  if (auto problem = cpu_problem()) return fail_text(*problem);
  if (!layout) return std::unexpected(layout.error());
  auto context = load_build_context(*layout);
  if (!context) return std::unexpected(context.error());
  if (!core::is_file(core::game_executable(*layout)))
    if (auto refusal = core::check_disk_space(layout->game, BUILD_SPACE, "building the game", free_space))
      return fail_text(*refusal);
  return start_setup_worker(std::move(events), shared, [context = *context] { return make_engine_job(context); });
}

Result<void> start_setup_worker(core::EventSink events, std::shared_ptr<Shared> shared,
                                std::function<EngineJob()> prepare) {
  if (!shared->claim(SetupProgress{core::RunState::running, "python", "Starting...", 0, 0}))
    return fail("Setup is already running.");
  platform::start_detached([events = std::move(events), shared = std::move(shared), prepare = std::move(prepare)] {
    run_prepared_worker(prepare, events, shared);
  });
  return {};
}

void cancel_setup(Shared& shared) {
  shared.request_cancel();
  shared.engine().kill_tree();
}

}  // namespace setup
