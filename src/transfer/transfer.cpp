#include "transfer/transfer.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <memory>

#include "core/product.h"
#include "platform/digest.h"
#include "platform/fail.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/tools.h"

namespace transfer {

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(250);
constexpr std::size_t HASH_BUFFER_BYTES = 1024 * 1024;

// Every tool run: standard input from the null device, below-normal priority,
// and no output shared with the launcher unless the caller asks for it.
platform::SpawnOptions tool_run(std::string_view tool, const fs::path& program_dir) {
  platform::SpawnOptions options;
  options.argv.push_back(platform::system_tool_path(tool, program_dir));
  options.in = platform::Stdio::null();
  options.out = platform::Stdio::null();
  options.err = platform::Stdio::null();
  options.below_normal_priority = true;
  return options;
}

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

void remove_ignoring_errors(const fs::path& path) { (void)platform::unlink_file(path); }

}  // namespace

platform::SpawnOptions curl_command(const fs::path& program_dir) {
  auto options = tool_run("curl.exe", program_dir);
  options.argv.insert(options.argv.end(), {"--fail", "--location", "--silent", "--show-error", "--user-agent",
                                           std::string(core::LAUNCHER_EXE)});
  return options;
}

Result<void> curl_download(const Download& download) {
  const bool update = download.variant == DownloadVariant::Update;
  fs::path part = download.final_path;
  part += ".part";
  auto drop_part = [&] {
    if (update) remove_ignoring_errors(part);
  };

  if (update) remove_ignoring_errors(download.final_path);
  remove_ignoring_errors(part);

  // The address comes from the release list or the page: "--url" keeps one
  // that starts with "-" from being read as an option of curl's.
  auto command = curl_command(download.program_dir);
  command.argv.insert(command.argv.end(), {"--retry", "3", "--speed-limit", "1024", "--speed-time", "60"});
  // A vendor file has a known size: a sender that announces more is refused
  // by curl, and one that sends more unannounced is cut off one byte past it
  // (enough to tell), so it cannot fill the disk.
  const bool capped = !update && download.size.has_value();
  const std::uint64_t size_cap = capped ? *download.size : 0;
  if (capped) {
    command.argv.insert(command.argv.end(), {"--max-filesize", std::to_string(size_cap)});
    command.max_file_size = size_cap + 1;
  }
  command.argv.insert(command.argv.end(), {"--output", platform::to_utf8(part), "--url", download.url});
  command.err = platform::Stdio::pipe();
  auto child = platform::spawn(command);
  if (!child) return fail("cannot run curl.exe: {}", child.error().reason());

  // Ends curl and waits for it, so no finished transfer leaves it running.
  auto stop = [&] {
    child->terminate();
    (void)child->wait();
  };

  // curl's own refusal (exit code 63), a write past the cap, or a .part seen
  // larger than the file. The part stays, as after any failed upscaler
  // download: the worker removes its folder.
  auto too_large = [&] {
    return fail("The download is larger than the expected {} bytes, so it was stopped. Try again.", size_cap);
  };
  constexpr int CURL_FILE_TOO_LARGE = 63;

  for (;;) {
    auto ended = child->try_wait();
    if (!ended) {
      stop();
      drop_part();
      return std::unexpected(ended.error().reason());
    }
    if (*ended) {
      if (capped && ((*ended)->code() == CURL_FILE_TOO_LARGE || size_or_zero(part) > size_cap)) return too_large();
      if ((*ended)->success()) break;
      auto err = child->errors().read_to_end();
      std::string text =
          err && platform::is_valid_utf8(*err) ? std::string(platform::trim_white_space(*err)) : std::string();
      drop_part();
      return fail("The download failed: {}", text);
    }
    if (download.cancel && download.cancel->load()) {
      stop();
      drop_part();
      return fail("{}", update ? "Update cancelled." : "Download cancelled.");
    }
    const std::uint64_t part_size = size_or_zero(part);
    if (capped && part_size > size_cap) {
      stop();
      return too_large();
    }
    if (download.progress) download.progress(part_size);
    child->wait_exit_for(POLL_INTERVAL);
  }

  if (!update && download.size) {
    auto actual = size_or_zero(part);
    if (actual != *download.size)
      return fail("The download has {} bytes, expected {}. Try again.", actual, *download.size);
  }
  if (update && download.before_verify) download.before_verify();
  auto digest = sha256_file(part);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != download.sha256) {
    drop_part();
    return fail("The download is damaged (SHA-256 {}, expected {}). Try again.", *digest, download.sha256);
  }
  std::error_code ec;
  fs::rename(part, download.final_path, ec);
  if (ec) return platform::fs_error("rename", part, ec);
  return {};
}

Result<std::string> sha256_file(const fs::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(file.error().message());
  file->read_in_order();

  platform::Sha256 digest;
  if (!digest.ready()) return platform::fs_error("read", path, "SHA-256 is not available");
  auto buffer = std::make_unique_for_overwrite<char[]>(HASH_BUFFER_BYTES);
  for (;;) {
    auto n = file->read(buffer.get(), HASH_BUFFER_BYTES);
    if (!n) return std::unexpected(n.error().message());
    if (*n == 0) break;
    digest.update(std::string_view(buffer.get(), *n));
  }
  return digest.finish_hex();
}

Result<platform::Output> extract_archive(const fs::path& archive, const fs::path& folder,
                                         const std::vector<std::string>& members, const fs::path& program_dir) {
  // Never "-P": without it bsdtar refuses members that would land outside
  // the folder (absolute names, "..", paths through a link).
  auto command = tool_run("tar.exe", program_dir);
  command.argv.insert(command.argv.end(), {"-xmf", platform::to_utf8(archive), "-C", platform::to_utf8(folder)});
  command.argv.insert(command.argv.end(), members.begin(), members.end());
  auto output = platform::run_capture(std::move(command));
  if (!output) return std::unexpected(output.error().reason());
  return std::move(*output);
}

std::optional<std::uint64_t> listed_size(std::string_view listing) {
  std::optional<std::uint64_t> total;
  while (!listing.empty()) {
    const auto end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    // mode, links, owner, group, size, then the date and the name
    std::string_view field;
    for (int i = 0; i < 5; ++i) {
      const auto start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) {
        field = {};
        break;
      }
      line.remove_prefix(start);
      field = line.substr(0, line.find_first_of(" \t"));
      line.remove_prefix(field.size());
    }
    std::uint64_t size = 0;
    auto [at, ec] = std::from_chars(field.data(), field.data() + field.size(), size);
    if (field.empty() || ec != std::errc() || at != field.data() + field.size()) continue;
    if (total && *total > std::numeric_limits<std::uint64_t>::max() - size) return std::nullopt;
    total = total.value_or(0) + size;
  }
  return total;
}

Result<std::uint64_t> archive_unpacked_size(const fs::path& archive, const fs::path& program_dir) {
  auto command = tool_run("tar.exe", program_dir);
  command.argv.insert(command.argv.end(), {"-tvf", platform::to_utf8(archive)});
  auto output = platform::run_capture(std::move(command), LISTING_CAP);
  if (!output) return std::unexpected(output.error().reason());
  if (output->over_cap) return fail("the package lists more than {} MiB of members", LISTING_CAP >> 20);
  if (!output->status.success())
    return fail("tar.exe could not list the package: {}",
                platform::trim_white_space(platform::utf8_lossy(output->err)));
  auto size = listed_size(output->out);
  if (!size) return fail_text("tar.exe could not list the package: it lists no member");
  return *size;
}

}  // namespace transfer
