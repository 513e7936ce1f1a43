#pragma once
// A main for a benchmark that pits one of ours against a reference tool: the
// repetitions of both run interleaved in random order (so a change in the
// machine's load hits both alike), and the end prints the medians, their
// ratio and the load.
//
//   build/<name> [--benchmark_repetitions=N] [other Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "load.h"

namespace side_by_side {

// Remembers each benchmark's repetition times while the console shows them.
class Keeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        m_times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  // The median repetition of a benchmark in its own time unit; 0 when it did not run.
  double median(const std::string& name) const {
    auto found = m_times.find(name);
    if (found == m_times.end() || found->second.empty()) return 0;
    std::vector<double> v = found->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> m_times;
};

inline bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with(flag)) return true;
  return false;
}

// Runs the benchmarks (five interleaved repetitions unless told otherwise)
// and prints `ours` against `reference` with the goal for their ratio, and
// against `limit` (what no implementation can beat) when one is named.
inline int run(int argc, char** argv, const std::string& ours, const std::string& reference, double goal,
               const std::string& limit = {}) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  if (!has_flag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!has_flag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleaving.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  const std::string load_before = load_average();
  Keeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  benchmark::Shutdown();
  const double a = keeper.median(ours), b = keeper.median(reference);
  std::printf("load (1, 5, 15 min): %s before, %s after\n", load_before.c_str(), load_average().c_str());
  if (a > 0 && b > 0)
    std::printf("median: %s %.1f, %s %.1f, ratio %.2fx (goal <= %.2fx)\n", ours.c_str(), a, reference.c_str(), b, a / b,
                goal);
  if (const double c = limit.empty() ? 0 : keeper.median(limit); a > 0 && c > 0)
    std::printf("median: %s %.1f, %s %.1f, ratio %.2fx\n", ours.c_str(), a, limit.c_str(), c, a / c);
  return 0;
}

}  // namespace side_by_side
