// Saves: make_save_backup of a 2,000-file, 200 MiB save tree against `cp -r`
// of the same tree, and saves_overview of 100 backups of 200 files each
// against `find -printf %s` over them, side by side in one run. The trees are
// written once and read from the page cache by both sides.
//
//   build/saves_bench [--benchmark_repetitions=3]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/tree.h"
#include "play/saves.h"

namespace {

namespace fs = std::filesystem;

constexpr int BACKUP_FILES = 2000;
constexpr std::size_t BACKUP_FILE_BYTES = 100 * 1024;  // 2,000 x 100 KiB = about 200 MiB
constexpr int OVERVIEW_BACKUPS = 100;
constexpr int OVERVIEW_FILES = 200;

// Fields are initialised in declaration order and each path builds on an earlier one, so root must
// stay first and each game folder before its save folder.
struct Trees {
  fs::path root = fs::temp_directory_path() / ("qm4-saves-bench-" + std::to_string(::getpid()));
  fs::path big_game = root / "big";
  fs::path big_save = big_game / "save";
  fs::path many_game = root / "many";
  fs::path many_save = many_game / "save";

  Trees() {
    std::string bytes(BACKUP_FILE_BYTES, 's');
    for (int i = 0; i < BACKUP_FILES; ++i) {
      fs::path dir = big_save / "account" / ("user" + std::to_string(i % 20));
      fs::create_directories(dir);
      std::ofstream(dir / ("slot" + std::to_string(i) + ".sav"), std::ios::binary) << bytes;
    }
    std::string small(1024, 's');
    for (int b = 0; b < OVERVIEW_BACKUPS; ++b) {
      // Adding 100000 keeps the suffix at six digits, so the names run from 20240101-100000 to
      // 20240101-100099.
      fs::path backup = many_game / "save-backups" / ("20240101-" + std::to_string(100000 + b));
      for (int i = 0; i < OVERVIEW_FILES; ++i) {
        fs::path dir = backup / "account" / ("user" + std::to_string(i % 4));
        fs::create_directories(dir);
        std::ofstream(dir / ("slot" + std::to_string(i) + ".sav"), std::ios::binary) << small;
      }
    }
    // This game's own save folder exists but stays empty, so the files to measure are all in the
    // backups.
    fs::create_directories(many_save);
  }
  ~Trees() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Built on the first call, which each benchmark makes before its timed loop, so writing the trees
// is not timed. The destructor removes them at normal exit.
Trees& trees() {
  static Trees t;
  return t;
}

void BM_make_save_backup(benchmark::State& state) {
  auto& t = trees();
  std::int64_t now = 1700000000;
  for (auto _ : state) {
    auto id = play::make_save_backup(t.big_save, t.big_game, "", now++);
    // The check and the removal are untimed, and each pass starts with no earlier backup in place.
    state.PauseTiming();
    if (!id) state.SkipWithError(id.error().c_str());
    (void)platform::remove_tree(t.big_game / "save-backups");
    state.ResumeTiming();
  }
  // Each iteration counts 2,000 x 102,400 = 204,800,000 bytes, the same as for cp, so the two
  // throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BACKUP_FILES * BACKUP_FILE_BYTES);
}

void BM_cp_r(benchmark::State& state) {
  auto& t = trees();
  platform::SpawnOptions command;
  // The target must not exist when cp starts: into an existing folder it would copy to copy/save
  // instead. The removal at the end of each pass ensures that.
  command.argv = {"cp", "-r", t.big_save.string(), (t.root / "copy").string()};
  for (auto _ : state) {
    auto run = platform::run_capture(command);
    state.PauseTiming();
    if (!run || !run->status.success()) state.SkipWithError("cp -r failed");
    (void)platform::remove_tree(t.root / "copy");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BACKUP_FILES * BACKUP_FILE_BYTES);
}

void BM_saves_overview(benchmark::State& state) {
  auto& t = trees();
  const play::SaveFolders folders{t.many_save, t.many_game};
  for (auto _ : state) {
    auto overview = play::saves_overview(folders);
    if (overview.backups.size() != OVERVIEW_BACKUPS) state.SkipWithError("wrong number of backups");
    benchmark::DoNotOptimize(overview);
  }
}

void BM_find_printf_size(benchmark::State& state) {
  auto& t = trees();
  platform::SpawnOptions command;
  // With no file test, find prints folders too: 20,000 files, six folders in each of 100 backups
  // and the top one make 20,601 lines.
  command.argv = {"find", (t.many_game / "save-backups").string(), "-printf", "%s\n"};
  for (auto _ : state) {
    auto run = platform::run_capture(command);
    if (!run || !run->status.success()) state.SkipWithError("find failed");
  }
}

// Wall-clock time is used because the work of cp and find happens in child processes, which this
// process's own processor time leaves out.
BENCHMARK(BM_make_save_backup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_cp_r)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_saves_overview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_find_printf_size)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
