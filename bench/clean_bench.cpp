// Clean-up: the scan (every group listed and measured) over a build folder of
// 200,000 files in 20,000 folders against `du -sb` of the same paths, side by
// side in one run, each walking on one thread. The tree is written once; both
// read it from the caches. Ends with the medians, their ratio and the load.
//
//   build/clean_bench [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "setup/clean.h"
#include "side_by_side.h"

namespace {

namespace fs = std::filesystem;

constexpr int FOLDERS = 20000;
constexpr int FILES_PER_FOLDER = 10;

struct Tree {
  fs::path root = fs::temp_directory_path() / ("qm4-clean-bench-" + std::to_string(::getpid()));
  fs::path game = root / "game";
  setup::CleanRoots roots{game, std::nullopt, game / "nup_dump", {}, {}};

  Tree() {
    for (int d = 0; d < FOLDERS; ++d) {
      fs::path dir = game / "build/obj" / std::to_string(d / 100) / std::to_string(d % 100);
      fs::create_directories(dir);
      for (int f = 0; f < FILES_PER_FOLDER; ++f)
        std::ofstream(dir / ("unit" + std::to_string(f) + ".o"), std::ios::binary) << std::string(f * 10, 'o');
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_clean_scan(benchmark::State& state) {
  auto& t = tree();
  for (auto _ : state) {
    auto items = setup::scan_clean_groups(t.roots, false);
    if (items.size() != 1) state.SkipWithError("wrong groups");
    benchmark::DoNotOptimize(items);
  }
}

void BM_du_sb(benchmark::State& state) {
  auto& t = tree();
  platform::SpawnOptions command;
  command.argv = {"du", "-sb", (t.game / "build/obj").string()};
  for (auto _ : state) {
    auto run = platform::run_capture(command);
    if (!run || !run->status.success()) state.SkipWithError("du failed");
  }
}

BENCHMARK(BM_clean_scan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_du_sb)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace

int main(int argc, char** argv) { return side_by_side::run(argc, argv, "BM_clean_scan", "BM_du_sb", 1.2); }
