#pragma once
// Running curl and bsdtar (found through platform/tools.h), and what every
// use of them shares: the fixed head of a curl command line, the download of
// one file through a ".part" file with progress and cancellation, the SHA-256
// of a file and the form of an archive run. All of it blocks the calling
// worker's thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"
#include "platform/tools.h"

namespace transfer {

namespace fs = std::filesystem;

// curl with the head every transfer relies on (fail on an error answer,
// follow redirects, no progress meter, errors on standard error, our user
// agent), started with the child settings of every tool run. Callers append
// their own arguments. Every tool is looked for in `program_dir` first (see
// platform::system_tool_path); tests hand in a folder of their own.
platform::SpawnOptions curl_command(const fs::path& program_dir = platform::system_program_dir());

enum class DownloadVariant {
  Update,    // the self-update package
  Upscaler,  // the vendors' upscaler files
};

// The progress routine receives the ".part" file's size in bytes.
using Progress = std::function<void(std::uint64_t)>;

struct Download {
  std::string url;
  fs::path final_path;                // its folder must exist
  std::string sha256;                 // 64 lowercase hexadecimal digits
  std::optional<std::uint64_t> size;  // checked in the upscaler variant
  DownloadVariant variant = DownloadVariant::Update;
  const std::atomic<bool>* cancel = nullptr;
  Progress progress;
  // Update variant: called after curl succeeded, before hashing, so the job's
  // status can show that it verifies.
  std::function<void()> before_verify;
  fs::path program_dir = platform::system_program_dir();  // where curl is looked for
};

// Downloads `url` into "<final>.part" and renames it to the final path once
// the size and digest checks have passed. A finished call never leaves curl
// running. The interval between polls is 250 ms; the end of curl is seen at
// once rather than at the next poll.
Result<void> curl_download(const Download& download);

// SHA-256 of a file, streamed through one 1 MiB buffer, as 64 lowercase
// hexadecimal digits. Error: "cannot read {}: {}".
Result<std::string> sha256_file(const fs::path& path);

// Runs bsdtar to extract a zip archive into `folder` (optionally only the
// named members), with both outputs captured; answers how it ended and what
// it wrote. Error: the system's text when it cannot be started (each caller
// has its own message around it).
Result<platform::Output> extract_archive(const fs::path& archive, const fs::path& folder,
                                         const std::vector<std::string>& members = {},
                                         const fs::path& program_dir = platform::system_program_dir());

// The bytes a zip archive unpacks to, as bsdtar lists its members: the sum
// of the size column of `tar -tvf`. A listing larger than LISTING_CAP, or
// without a single member line, is refused. Errors: the system's text when it
// cannot be started, "tar.exe could not list the package: {}" with its
// standard error, "the package lists more than 16 MiB of members".
inline constexpr std::size_t LISTING_CAP = 16u << 20;
Result<std::uint64_t> archive_unpacked_size(const fs::path& archive,
                                            const fs::path& program_dir = platform::system_program_dir());

// The sum of the size column (the fifth) of a `tar -tv` listing; lines that
// have no number there (the rest of a member name holding a line break) add
// nothing. Such a name can only add to the sum, never hide a member. Nothing
// when no line has a size, or when the sum overflows.
std::optional<std::uint64_t> listed_size(std::string_view listing);

}  // namespace transfer
