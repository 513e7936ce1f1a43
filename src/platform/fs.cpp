/*
 * Helpers for whole-file reads, durable writes, temporary names, free space and the processor
 * count. The file readers open through File::open_read and share read_open_file, differing in the
 * limit they pass and in whether a longer file is cut off or refused. The test hook for temporary
 * names is shared by all threads and guarded by its mutex.
 */
#include "platform/fs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/system_calls.h"

namespace platform {

namespace {

constexpr std::size_t TEMP_SUFFIX_LEN = 12;
constexpr std::string_view TEMP_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::mutex g_temp_suffixes_mutex;
std::function<std::string()> g_temp_suffixes_for_tests;

}  // namespace

std::string sys::temp_suffix() {
  {
    std::lock_guard lock(g_temp_suffixes_mutex);
    // Called with the mutex held, so the hook must not call set_temp_suffixes_for_tests itself.
    if (g_temp_suffixes_for_tests) return g_temp_suffixes_for_tests();
  }
  // One generator per thread, so drawing needs no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, TEMP_ALPHABET.size() - 1);
  std::string suffix;
  for (std::size_t i = 0; i < TEMP_SUFFIX_LEN; ++i) suffix += TEMP_ALPHABET[pick(random)];
  return suffix;
}

void set_temp_suffixes_for_tests(std::function<std::string()> suffix) {
  std::lock_guard lock(g_temp_suffixes_mutex);
  g_temp_suffixes_for_tests = std::move(suffix);
}

Outcome<void> sys::write_durably(File& file, std::string_view bytes) {
  // The data must be on disk before a rename makes it a file's content.
  auto written = file.write_all(bytes);
  if (written) written = file.sync();
  if (written) written = file.close();
  // After a failure the file is still closed, but the earlier error is the one returned.
  if (!written) (void)file.close();
  return written;
}

namespace {

Outcome<std::string> read_open_file(File& file, std::size_t max_bytes) {
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    auto n = file.read(buf, std::min(sizeof buf, max_bytes - out.size()));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t MIB = 1u << 20;
  // 16777216 gives "16 MiB"; 1000 gives "1000 bytes".
  return bytes % MIB == 0 ? fmt::format("{} MiB", bytes / MIB) : fmt::format("{} bytes", bytes);
}

}  // namespace

Outcome<std::string> read_file(const fs::path& path) { return read_file_head(path, SIZE_MAX); }

Outcome<std::string> read_file_head(const fs::path& path, std::size_t max_bytes) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  return read_open_file(*file, max_bytes);
}

Outcome<std::string> read_file_at_most(const fs::path& path, std::size_t max_bytes) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  const Error too_large =
      detail_error("read", to_utf8(path), fmt::format("the file is larger than {}", size_text(max_bytes)));
  if (file->opened_size() > max_bytes) return std::unexpected(too_large);
  // A file that grows while it is read is cut off just past the cap.
  auto bytes = read_open_file(*file, max_bytes + 1);
  // The extra byte tells a file of exactly max_bytes from a longer one; with SIZE_MAX the sum
  // above would wrap to 0 and nothing would be read.
  if (bytes && bytes->size() > max_bytes) return std::unexpected(too_large);
  return bytes;
}

std::optional<std::uint64_t> free_space(const fs::path& path) {
  fs::path probe = path;
  std::error_code ec;
  // The nearest ancestor that exists answers for a folder not made yet.
  // A relative path whose first part is missing ends at the current folder.
  while (!probe.empty() && !fs::exists(probe, ec)) {
    // A root is its own parent, so without this the loop would not end.
    if (probe.parent_path() == probe) break;
    probe = probe.parent_path();
  }
  // A missing "a/b" is shortened to "a", then to an empty path, which stands for the current
  // folder.
  if (probe.empty()) probe = ".";
  return sys::free_bytes(probe);
}

Result<void> unlink_file(const fs::path& path) {
  if (sys::Code err = sys::unlink(path); err != 0) return fs_error("remove", path, sys::error_text(err));
  return {};
}

std::optional<unsigned> logical_cpus() {
  // Zero from either source means unknown; the standard library is asked only when the first gives
  // no count.
  if (unsigned n = sys::online_cpus(); n > 0) return n;
  unsigned h = std::thread::hardware_concurrency();
  if (h > 0) return h;
  return std::nullopt;
}

}  // namespace platform
