// The ".nup" reader and the unpacking walk on arbitrary bytes: the package is
// written to a file, read and validated, then walked with every output
// discarded, a small cap of this target's own (the product's stays fixed) and
// small buffers, so refills and flushes happen inside every file.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "nup/format.h"
#include "nup/import.h"
#include "nup/unpack.h"

namespace {

namespace fs = std::filesystem;

class Discard : public nup::NupOutput {
 public:
  Result<void> make_dir(const fs::path&) override { return {}; }
  Result<platform::File> create_file(const fs::path&) override { return platform::File::create("/dev/null"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // In memory where possible: rewriting a file on disk thousands of times a
  // second waits on the disk.
  static const fs::path path = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::current_path()) /
                               ("qm4-nup-fuzz-" + std::to_string(::getpid()) + ".nup");
  static const bool cleanup = [] {
    std::atexit([] { std::remove(path.c_str()); });
    return true;
  }();
  (void)cleanup;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Names come straight from the package: the checks must hold for any bytes.
  std::string raw(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 64));
  (void)nup::check_nup_file_name(raw);

  auto archive = nup::open_nup(path);
  if (!archive) return 0;
  (void)nup::nup_identity_text(archive->header, archive->toc);
  Discard discard;
  nup::NupProgressThrottle throttle;
  std::uint64_t last_done = 0;
  auto progress = [&](std::uint64_t done, std::uint64_t total, std::string_view) {
    // Done never goes backwards and never passes the total once all is done.
    if (done < last_done) __builtin_trap();
    last_done = done;
    (void)throttle.due(done, total);
  };
  (void)nup::extract_nup(*archive, "unpacked", discard, progress,
                         {.walk_cap = 4096, .read_buffer = 512, .write_buffer = 256});
  return 0;
}
