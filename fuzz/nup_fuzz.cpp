// The ".nup" reader and the unpacking walk on arbitrary bytes: the package is
// written to a file, read and validated, then walked with every output
// discarded, a small cap of this target's own (the product's stays fixed) and
// small buffers, so refills and flushes happen inside every file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "nup/format.h"
#include "nup/import.h"
#include "nup/unpack.h"

namespace {

namespace fs = std::filesystem;

class Discard : public nup::NupOutput {
 public:
  Result<void> make_dir(const fs::path&) override { return {}; }
  platform::Outcome<platform::File> create_file(const fs::path&) override {
    return platform::File::create("/dev/null");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // In memory, and nothing left behind when the process ends however it ends:
  // an anonymous memory file, opened again through its descriptor's path.
  static const int fd = ::memfd_create("qm4-nup-fuzz", MFD_CLOEXEC);
  if (fd < 0) __builtin_trap();
  static const fs::path path = "/proc/self/fd/" + std::to_string(fd);
  if (::ftruncate(fd, 0) != 0) __builtin_trap();
  for (std::size_t at = 0; at < size;) {
    ssize_t n = ::pwrite(fd, data + at, size - at, static_cast<off_t>(at));
    if (n <= 0) __builtin_trap();
    at += static_cast<std::size_t>(n);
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
    // Done never goes backwards and never passes the total.
    if (done < last_done || done > total) __builtin_trap();
    last_done = done;
    (void)throttle.due(done, total);
  };
  (void)nup::extract_nup(*archive, "unpacked", discard, progress,
                         {.walk_cap = 4096, .read_buffer = 512, .write_buffer = 256});
  return 0;
}
