// Adding a mod folder (`install_mod_folder`: the copy into the mods folder,
// then the library scan) against `cp -r` of the same tree, side by side in
// one run on the same disk. The source mod holds 20,000 files of 4 KiB to
// 200 KiB (about 2 GiB) in 200 folders; each round copies it once with each
// tool, alternating which goes first, after a `sync`, and removes both copies
// before the next round. The median of ROUNDS counts.
//
//   build/mod_install_bench [ROUNDS [FOLDER]]
//
// FOLDER (default /var/tmp, which is on disk) gets the game folder and the
// source; about 6 GiB are needed and everything is removed afterwards.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/folders.h"
#include "platform/tree.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FILES = 20'000;
constexpr int PER_FOLDER = 100;

// Bytes that no file system can store as holes or compress away cheaply.
void write_file(const fs::path& file, std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint64_t make_source(const fs::path& mod) {
  std::uint64_t total = 0;
  for (int i = 0; i < FILES; ++i) {
    const fs::path dir =
        mod / "romfs" / ("area" + std::to_string(i / (PER_FOLDER * 20))) / ("set" + std::to_string(i / PER_FOLDER));
    if (i % PER_FOLDER == 0) fs::create_directories(dir);
    const std::size_t size = 4096 * static_cast<std::size_t>(1 + i % 50);
    write_file(dir / ("file" + std::to_string(i) + ".bin"), size, static_cast<std::uint32_t>(i));
    total += size;
  }
  return total;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void remove_tree_noted(const fs::path& path) {
  if (auto removed = platform::remove_tree(path); !removed)
    std::fprintf(stderr, "%s\n", removed.error().message().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::path("/var/tmp");
  std::string pattern = (base / "mod-install-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  const fs::path game = work / "game";
  const fs::path source = work / "source" / "Big Mod";
  const fs::path reference = work / "cp-copy";
  fs::create_directories(game / "mods");

  std::printf("writing the source mod (%d files)...\n", FILES);
  const std::uint64_t bytes = make_source(source);
  std::printf("source: %d files, %.2f GiB in %s\n", FILES, static_cast<double>(bytes) / (1 << 30), work.c_str());

  mods::ModuleIds ids;
  ids.root = game;
  const std::string cp = "cp -r '" + source.string() + "' '" + reference.string() + "'";
  std::vector<double> ours, theirs;
  int status = 0;
  for (int round = 0; round < rounds && status == 0; ++round) {
    for (int which = 0; which < 2; ++which) {
      const bool ours_now = (which == 0) == (round % 2 == 0);
      status |= std::system("sync");
      const auto start = Clock::now();
      if (ours_now) {
        auto view = mods::install_mod_folder(ids, source.string(), [](const std::vector<std::string>&) {});
        ours.push_back(seconds_since(start));
        if (!view || view->mods.size() != 1) {
          std::fprintf(stderr, "install failed: %s\n", view ? "unexpected view" : view.error().c_str());
          status = 1;
        }
      } else {
        status |= std::system(cp.c_str());
        theirs.push_back(seconds_since(start));
      }
    }
    std::printf("round %d: install_mod_folder %.2f s, cp -r %.2f s\n", round + 1, ours.back(), theirs.back());
    remove_tree_noted(game / "mods" / "Big Mod");
    remove_tree_noted(reference);
  }
  remove_tree_noted(work);
  if (status != 0 || ours.empty() || theirs.empty()) return 1;
  const double a = median(ours), b = median(theirs);
  std::printf(
      "median of %d: install_mod_folder %.2f s (%.0f MiB/s), cp -r %.2f s (%.0f MiB/s), ratio %.2fx (goal <= 1.2x)\n",
      rounds, a, static_cast<double>(bytes) / (1 << 20) / a, b, static_cast<double>(bytes) / (1 << 20) / b, a / b);
  return 0;
}
