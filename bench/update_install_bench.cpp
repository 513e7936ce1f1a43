// Self-update: install_release of a package of 5,000 files over a launcher
// folder that holds the same files, against a bare loop doing the same moves
// (the backup's folder, the old file into the backup, the new file into
// place: two renames per replaced file); and check_rebuild over a `qm4`
// folder of 2,000 files against `diff -rq` of the same two folders. Each pair
// runs side by side in one run.
//
//   build/update_install_bench [--benchmark_repetitions=3]
//
// The install consumes its package and fills the backup: both are set up
// again between iterations, outside the timing, for both sides.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/layout.h"
#include "platform/process.h"
#include "update/install.h"

namespace {

namespace fs = std::filesystem;

constexpr int INSTALL_FILES = 5000;
constexpr int INSTALL_FOLDERS = 50;
constexpr int REBUILD_FILES = 2000;
constexpr int REBUILD_FOLDERS = 20;

std::string file_name(int i, int folders) {
  return "dir" + std::to_string(i % folders) + "/file" + std::to_string(i) + ".bin";
}

void write_tree(const fs::path& root, int files, int folders, char fill) {
  for (int i = 0; i < files; ++i) {
    fs::path file = root / file_name(i, folders);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(512 + i % 1024, fill);
  }
}

struct Folders {
  fs::path root = fs::temp_directory_path() / ("qm4-update-bench-" + std::to_string(::getpid()));
  fs::path launcher = root / "L";
  fs::path package = root / "stage";
  fs::path backup = core::update_backup_dir(launcher);
  fs::path game = root / "G";

  Folders() {
    write_tree(launcher / "runtime", INSTALL_FILES, INSTALL_FOLDERS, 'o');
    fs::create_directories(game);
    std::ofstream(game / "qm4.exe") << "built";
    write_tree(launcher / "qm4", REBUILD_FILES, REBUILD_FOLDERS, 'h');
    write_tree(backup / "qm4", REBUILD_FILES, REBUILD_FOLDERS, 'h');
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A fresh package and an empty `install_backup`, as before each update;
  // outside the timing.
  void prepare_install(benchmark::State& state, const fs::path& install_backup) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(package, ec);
    fs::remove_all(install_backup, ec);
    write_tree(package / "runtime", INSTALL_FILES, INSTALL_FOLDERS, 'n');
    state.ResumeTiming();
  }
};

Folders& folders() {
  static Folders f;
  return f;
}

// install_release clears the backup itself; keeping the rebuild bench's `qm4`
// there means it must not, so the install runs with a backup of its own.
void BM_install_release(benchmark::State& state) {
  auto& f = folders();
  const fs::path backup = f.root / "install-old";
  for (auto _ : state) {
    f.prepare_install(state, backup);
    auto installed = update::install_release(f.launcher, f.package, backup);
    if (!installed) state.SkipWithError(installed.error().c_str());
  }
  state.counters["files"] = INSTALL_FILES;
}

void BM_bare_loop(benchmark::State& state) {
  auto& f = folders();
  const fs::path backup = f.root / "bare-old";
  std::vector<fs::path> files;
  for (int i = 0; i < INSTALL_FILES; ++i) files.push_back(fs::path("runtime") / file_name(i, INSTALL_FOLDERS));
  for (auto _ : state) {
    f.prepare_install(state, backup);
    std::error_code ec;
    for (const auto& file : files) {
      fs::create_directories((backup / file).parent_path(), ec);
      fs::rename(f.launcher / file, backup / file, ec);
      fs::rename(f.package / file, f.launcher / file, ec);
      if (ec) state.SkipWithError("rename failed");
    }
  }
  state.counters["files"] = INSTALL_FILES;
}

void BM_check_rebuild(benchmark::State& state) {
  auto& f = folders();
  for (auto _ : state) {
    auto decision = update::check_rebuild(f.launcher, f.game);
    if (decision.rebuild != false) state.SkipWithError("the folders should be equal");
  }
  state.counters["files"] = REBUILD_FILES;
}

void BM_diff_rq(benchmark::State& state) {
  auto& f = folders();
  platform::SpawnOptions command;
  command.argv = {"diff", "-rq", (f.launcher / "qm4").string(), (f.backup / "qm4").string()};
  for (auto _ : state) {
    auto run = platform::run_capture(command);
    if (!run || !run->status.success()) state.SkipWithError("diff failed or found a difference");
  }
  state.counters["files"] = REBUILD_FILES;
}

BENCHMARK(BM_install_release)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_bare_loop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_check_rebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_diff_rq)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
