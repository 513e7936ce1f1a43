// The mod library scan against this machine's lower bound, measured in the
// same run on the same tree: a bare recursive stat walk of the mods folder
// plus SHA-256 (OpenSSL) over the bytes of every patch and cheat file, which
// is the least any scan must do. Warm cache: one untimed pass first.
//
//   build/mods_scan_bench [SCALE [FOLDER]]
//
// At SCALE 1 the library holds 100 mods with 200,000 layer files, 500 patch
// files of 4 KiB to 4 MiB (about 1 GiB) and 100 cheat files; SCALE 5 gives
// a million keys. FOLDER (default /var/tmp, which is on disk) gets a fresh
// library that is removed afterwards. The scan's peak memory is measured in
// a child process that only scans: it is forked before the library is made,
// while this process is still small, since a child's peak counts the pages it
// shares with its parent.

#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/scan.h"

namespace {

namespace fs = std::filesystem;

const std::string MAIN_ID = std::string(40, 'a') + std::string(24, '0');

void write_file(const fs::path& file, std::size_t size, char fill) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  std::string chunk(std::min<std::size_t>(size, 1 << 20), fill);
  for (std::size_t left = size; left > 0;) {
    std::size_t n = std::min(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// An IPS patch of about `size` bytes: records of up to 60000 data bytes.
void write_ips(const fs::path& file, std::size_t size) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << "PATCH";
  std::size_t left = size;
  std::uint32_t offset = 0x100;
  std::string data(60000, '\x1F');
  do {
    std::size_t n = std::min<std::size_t>(left, data.size());
    if (n == 0) n = 1;
    char head[5] = {static_cast<char>(offset >> 16), static_cast<char>(offset >> 8), static_cast<char>(offset),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
    out.write(head, 5);
    out.write(data.data(), static_cast<std::streamsize>(n));
    offset = (offset + 0x10000) & 0xFFFFFF;
    left -= std::min(left, n + 5);
  } while (left > 0);
  out << "EOF";
}

struct Sizes {
  std::size_t layer_files, patches, cheats;
};

void generate(const fs::path& game, const Sizes& sizes) {
  const fs::path mods = game / "mods";
  for (std::size_t i = 0; i < sizes.layer_files; ++i) {
    std::size_t mod = i % 100;
    // Half of the keys are shared with the next mod, so conflicts exist.
    std::size_t key = (i / 100) + (mod % 2 ? 0 : sizes.layer_files);
    fs::path file = mods / ("mod" + std::to_string(mod)) / "romfs" / ("Dir" + std::to_string(key % 97)) /
                    ("Sub" + std::to_string(key % 13)) / ("File" + std::to_string(key) + ".bin");
    write_file(file, 0, 'x');
  }
  for (std::size_t i = 0; i < sizes.patches; ++i) {
    std::size_t size = std::size_t(4096) << (i % 11);  // 4 KiB .. 4 MiB
    write_ips(mods / ("mod" + std::to_string(i % 100)) / "exefs" /
                  (std::to_string(1000 + i) + MAIN_ID.substr(4, 36) + ".ips"),
              size);
  }
  for (std::size_t i = 0; i < sizes.cheats; ++i) {
    fs::create_directories(mods / ("mod" + std::to_string(i % 100)) / "cheats");
    std::ofstream out(mods / ("mod" + std::to_string(i % 100)) / "cheats" /
                      (MAIN_ID.substr(0, 16) + std::to_string(i) + ".txt"));
    out << "[Code]\n04000000 00001134 D503201F\n[Memory]\n58000000 00001234\n";
  }
}

// The lower bound: stat every entry, hash every patch and cheat file.
std::size_t lower_bound_pass(const fs::path& mods) {
  std::size_t entries = 0;
  std::vector<char> buffer(1 << 20);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(mods, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    ::stat(it->path().c_str(), &st);
    ++entries;
    if (!S_ISREG(st.st_mode)) continue;
    auto name = it->path().filename().string();
    if (!name.ends_with(".ips") && !name.ends_with(".txt")) continue;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::ifstream in(it->path(), std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
  }
  return entries;
}

mods::ModuleIds ids(const fs::path& game) {
  mods::ModuleIds ids;
  ids.root = game;
  ids.build_ids["main"] = MAIN_ID;
  ids.main_text_end = 0x10000;
  return ids;
}

// Processor time (user and system) this process has used so far.
double processor_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The best of `runs` passes, in wall-clock and in processor time. On a busy
// machine the wall-clock figures grow with the other load; the processor
// figures much less.
struct Times {
  double wall = 1e300, processor = 1e300;
};

template <typename F>
Times best_times(int runs, F&& f) {
  Times best;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    double processor_start = processor_seconds();
    f();
    best.processor = std::min(best.processor, processor_seconds() - processor_start);
    best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::path("/var/tmp");
  const Sizes sizes{static_cast<std::size_t>(200000 * scale), std::max<std::size_t>(1, 500 * scale),
                    std::max<std::size_t>(1, 100 * scale)};
  const fs::path game = base / ("qm4-mods-bench-" + std::to_string(::getpid()));
  std::printf("generating %zu layer files, %zu patch files, %zu cheat files in %s\n", sizes.layer_files, sizes.patches,
              sizes.cheats, game.c_str());

  // The measuring child waits for a byte on the pipe, then scans once.
  int start_pipe[2];
  if (::pipe(start_pipe) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(start_pipe[1]);
    char go = 0;
    if (::read(start_pipe[0], &go, 1) != 1) ::_exit(1);
    mods::scan_mods(game, ids(game), false, {});
    ::_exit(0);
  }
  ::close(start_pipe[0]);

  generate(game, sizes);

  std::size_t conflicts = 0;
  auto scan = [&] {
    auto view = mods::scan_mods(game, ids(game), false, {});
    conflicts = view.conflicts.size();
  };
  lower_bound_pass(game / "mods");  // warm the cache
  scan();
  const Times bound = best_times(3, [&] { lower_bound_pass(game / "mods"); });
  const Times scanned = best_times(3, scan);

  // Peak memory of the process that only scans.
  long peak_kib = -1;
  if (child > 0 && ::write(start_pipe[1], "1", 1) == 1) {
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      peak_kib = usage.ru_maxrss;
  }
  ::close(start_pipe[1]);

  std::printf("lower bound (stat walk + SHA-256): %.3f s wall, %.3f s processor\n", bound.wall, bound.processor);
  std::printf("scan_mods:                         %.3f s wall, %.3f s processor (%.2fx / %.2fx the bound)\n",
              scanned.wall, scanned.processor, scanned.wall / bound.wall, scanned.processor / bound.processor);
  std::printf("layer keys: %zu, conflicts: %zu, scan peak RSS: %.1f MiB\n", sizes.layer_files, conflicts,
              static_cast<double>(peak_kib) / 1024.0);
  std::error_code ec;
  fs::remove_all(game, ec);
  return 0;
}
