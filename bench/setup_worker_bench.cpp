// The setup worker against a plain shell pipe: a Python engine prints many
// lines as fast as it can, once into `cat >> file` (the reference) and once
// under the worker until its final status. Also reports the engine alone into
// /dev/null, and the worker's peak memory for growing line counts (each in a
// process of its own, so the figures do not mix).
//
//   setup_worker_bench [lines] [repetitions]

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "load.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "setup/worker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The real engine is a Python program: so is the one here, and its pace of
// lines is what the worker must keep up with.
const fs::path ENGINE = fs::path(QM4_SOURCE_DIR) / "bench" / "burst_engine.py";
const fs::path PYTHON = "/usr/bin/python3";

// Serialises every event as the bridge would, and counts them.
struct CountingSink {
  core::EventSink sink() {
    return [this](std::string_view, const nlohmann::ordered_json& payload) {
      bytes += payload.dump().size();
      ++events;
    };
  }
  std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> bytes{0};
};

struct Fixture {
  fs::path root;
  fs::path repo;
  fs::path game;
  explicit Fixture(const fs::path& at) : root(at), repo(at / "repo"), game(at / "game") {
    fs::create_directories(repo / "tools" / "setup");
    fs::copy_file(ENGINE, repo / "tools" / "setup" / "qm4_quorle_setup.py", fs::copy_options::overwrite_existing);
  }
  fs::path log() const { return repo / "work" / "setup.log"; }

  setup::EngineJob job() const {
    setup::EngineJob job;
    job.repo = repo;
    job.game = game;
    job.exefs = root / "dump" / "exefs";
    job.romfs = root / "dump" / "romfs";
    job.log_path = log();
    job.log_path_display = log().string();
    job.exefs_display = job.exefs.string();
    job.romfs_display = job.romfs.string();
    job.launcher_dir = root / "launcher";
    job.find_python = [] { return std::optional<fs::path>(PYTHON); };
    job.engine_python = [] { return PYTHON; };
    job.finished = [](const fs::path&) { return true; };
    return job;
  }
  // The worker's command line, as shell words.
  std::string command_text() const {
    auto command = setup::engine_command(job(), PYTHON, repo / "tools" / "setup" / "qm4_quorle_setup.py");
    std::string text;
    for (const auto& arg : command.argv) text += fmt::format("'{}' ", arg);
    return text;
  }
};

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Wall time, and processor time of everything the run used (our threads and
// its children), which a busy machine disturbs less than the wall clock.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Timing run_shell(const Fixture& f, const std::string& redirect) {
  platform::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", f.command_text() + redirect};
  options.cwd = f.repo;
  options.env = {{"PYTHONUNBUFFERED", "1"}, {"NINJA_STATUS", "[%f/%t] "}};
  // The same priority as under the worker, or a busy machine favours the reference.
  options.below_normal_priority = true;
  double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  auto start = Clock::now();
  auto out = platform::run_capture(options);
  Timing took{seconds_since(start), cpu_seconds(RUSAGE_CHILDREN) - cpu_before};
  if (!out || !out->status.success()) {
    fmt::print(stderr, "the reference run failed\n");
    std::exit(1);
  }
  return took;
}

struct WorkerRun {
  Timing time;
  std::size_t events, ring, log_lines;
  long peak_kib;
};

WorkerRun run_worker(const Fixture& f) {
  std::error_code ec;
  fs::remove(f.log(), ec);
  CountingSink host;
  auto shared = std::make_shared<setup::Shared>();
  double cpu_before = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
  auto start = Clock::now();
  setup::run_setup_worker(f.job(), host.sink(), shared);
  Timing took{seconds_since(start), cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) - cpu_before};
  if (shared->get_status().state != core::RunState::done)
    fmt::print(stderr, "run ended {}\n", shared->get_status().message);
  // Counted in pieces: reading the whole file would be the peak itself.
  std::size_t lines = 0;
  std::ifstream in(f.log(), std::ios::binary);
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    lines += static_cast<std::size_t>(std::count(chunk, chunk + in.gcount(), '\n'));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return {took, host.events.load(), shared->log.size(), lines, usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string lines = argc > 1 ? argv[1] : "200000";
  const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  ::setenv("FAKE_SCENARIO", "burst", 1);
  ::setenv("FAKE_LINES", lines.c_str(), 1);
  ::unsetenv("FAKE_RECORD");
  ::unsetenv("FAKE_PIDS");
  ::unsetenv("FAKE_CONTROL");

  std::string tmpl = (fs::temp_directory_path() / "qm4-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  Fixture f(tmpl);

  // A child mode: one worker run, reporting its own peak memory.
  if (argc > 3 && std::string(argv[3]) == "--worker-only") {
    WorkerRun run = run_worker(f);
    fmt::print("{} {} {} {}\n", run.peak_kib, run.log_lines, run.ring, run.events);
    std::error_code ec;
    fs::remove_all(f.root, ec);
    return 0;
  }

  const std::string load_before = load_average();
  std::vector<double> alone_wall, ref_wall, ref_cpu, worker_wall, worker_cpu;
  WorkerRun last{};
  const fs::path cat_file = f.root / "reference.log";
  // Interleaved, so a change in the machine's load hits all three alike.
  for (int i = 0; i < reps; ++i) {
    alone_wall.push_back(run_shell(f, ">/dev/null 2>&1").wall);
    Timing ref = run_shell(f, fmt::format("2>&1 | cat >> '{}'", cat_file.string()));
    ref_wall.push_back(ref.wall);
    ref_cpu.push_back(ref.cpu);
    last = run_worker(f);
    worker_wall.push_back(last.time.wall);
    worker_cpu.push_back(last.time.cpu);
  }
  fmt::print("lines per run                   {}  (median of {} runs each)\n", lines, reps);
  fmt::print("load (1, 5, 15 min)             {} before, {} after\n", load_before, load_average());
  fmt::print("engine alone to /dev/null       {:.3f} s\n", median(alone_wall));
  fmt::print("reference: 2>&1 | cat >> file   {:.3f} s wall, {:.3f} s processor\n", median(ref_wall), median(ref_cpu));
  fmt::print("launcher worker                 {:.3f} s wall, {:.3f} s processor\n", median(worker_wall),
             median(worker_cpu));
  fmt::print("worker / reference              {:.2f} x wall, {:.2f} x processor (goal <= 1.10)\n",
             median(worker_wall) / median(ref_wall), median(worker_cpu) / median(ref_cpu));
  fmt::print("setup.log lines (last run)      {}  (header, command and every engine line)\n", last.log_lines);
  fmt::print("ring after the run              {}\n", last.ring);
  fmt::print("setup-log and status events     {}\n", last.events);

  // Peak memory of a process that only runs the worker, for growing counts.
  fmt::print("peak memory of a worker-only process:\n");
  for (const char* count : {"50000", "200000", "800000"}) {
    platform::SpawnOptions child;
    child.argv = {fs::read_symlink("/proc/self/exe").string(), count, "1", "--worker-only"};
    auto out = platform::run_capture(child);
    if (out)
      fmt::print("  {:>7} lines: {} KiB peak, log lines / ring / events: {}", count,
                 out->out.substr(0, out->out.find(' ')), out->out.substr(out->out.find(' ') + 1));
  }
  std::error_code ec;
  fs::remove_all(f.root, ec);
  return 0;
}
