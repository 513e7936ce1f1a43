#include "platform/opener.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/tools.h"

namespace platform {

namespace {

std::mutex g_opener_mutex;
std::vector<std::string> g_opener_for_tests;

std::vector<std::string> opener_for_tests() {
  std::lock_guard lock(g_opener_mutex);
  return g_opener_for_tests;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/' || c == ':';
}

}  // namespace

// file:///C:/folder/name: the drive's colon stays, backslashes become
// slashes, everything else outside the unreserved set is percent-encoded.
std::string file_uri(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  auto text = absolute.generic_u8string();
  std::string out = "file:///";
  for (char8_t raw : text) {
    auto c = static_cast<unsigned char>(raw);
    if (is_unreserved(c))
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Explorer shows a folder and opens a file in the program associated with it.
Result<void> open_path(const fs::path& path) {
  SpawnOptions options;
  options.argv = opener_for_tests();
  if (options.argv.empty()) options.argv = {to_utf8(system_program_dir().parent_path() / "explorer.exe")};
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  fs::path shown = ec ? path : absolute;
  options.argv.push_back(to_utf8(shown.make_preferred()));
  if (auto started = spawn_detached(options); !started) return std::unexpected(started.error().message());
  return {};
}

void set_opener_for_tests(std::vector<std::string> argv_prefix) {
  std::lock_guard lock(g_opener_mutex);
  g_opener_for_tests = std::move(argv_prefix);
}

}  // namespace platform
