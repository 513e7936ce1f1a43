// SHA-256 of a large download: sha256_file against `openssl dgst -sha256` on
// the same file, side by side. The file is written once and read from the
// page cache by both, so the figures compare hashing and reading, not the disk.
// Ends with the medians, their ratios and the load; the limit is hashing the
// same number of bytes without reading them.
//
//   build/sha256_bench [--benchmark_repetitions=5]
//
// Counters: bytes_per_second (throughput), rss_growth_MiB (how much the
// process's peak resident size grew while hashing) and peak_rss_MiB: flat
// means a few MiB whatever the file's size, never the file itself.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/process.h"
#include "side_by_side.h"
#include "transfer/transfer.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t FILE_BYTES = 256ull << 20;

const fs::path& bench_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("qm4-sha256-bench-" + std::to_string(::getpid()) + ".bin");
    std::ofstream out(p, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t written = 0; written < FILE_BYTES; written += chunk.size()) {
      for (auto& c : chunk) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c = static_cast<char>(state);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    return p;
  }();
  return path;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_sha256_file(benchmark::State& state) {
  const auto& path = bench_file();
  (void)transfer::sha256_file(path);  // warm the page cache
  double before = peak_rss_mib();
  for (auto _ : state) {
    auto digest = transfer::sha256_file(path);
    if (!digest) state.SkipWithError(digest.error().c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
  state.counters["rss_growth_MiB"] = peak_rss_mib() - before;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// The limit: hashing alone, the same number of bytes from one piece of
// memory that stays in the processor's cache, nothing read.
void BM_sha256_in_memory(benchmark::State& state) {
  std::string piece(1 << 20, 'x');
  for (auto _ : state) {
    platform::Sha256 digest;
    for (std::uint64_t done = 0; done < FILE_BYTES; done += piece.size()) digest.update(piece);
    benchmark::DoNotOptimize(digest.finish_hex());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
}

void BM_openssl_dgst(benchmark::State& state) {
  const auto& path = bench_file();
  platform::SpawnOptions command;
  command.argv = {"openssl", "dgst", "-sha256", path.string()};
  for (auto _ : state) {
    auto run = platform::run_capture(command);
    if (!run || !run->status.success()) state.SkipWithError("openssl dgst failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
}

BENCHMARK(BM_sha256_file)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_openssl_dgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_sha256_in_memory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  int status = side_by_side::run(argc, argv, "BM_sha256_file", "BM_openssl_dgst", 1.0, "BM_sha256_in_memory");
  std::error_code ec;
  fs::remove(bench_file(), ec);
  return status;
}
