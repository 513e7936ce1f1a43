#include "platform/opener.h"

#include <system_error>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/system_calls.h"
#include "platform/tools.h"

namespace platform {

// file:///C:/folder/name: the drive's colon stays, backslashes become
// slashes, everything else outside the unreserved set is percent-encoded.
sys::UriPath sys::uri_path(const fs::path& absolute) {
  auto text = absolute.generic_u8string();
  return {"/" + std::string(text.begin(), text.end()), ":"};
}

// Explorer shows a folder and opens a file in the program associated with it.
Result<void> open_path(const fs::path& path, const Opener& opener) {
  SpawnOptions options;
  options.argv = opener;
  if (options.argv.empty()) options.argv = {to_utf8(system_program_dir().parent_path() / "explorer.exe")};
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  fs::path shown = ec ? path : absolute;
  options.argv.push_back(to_utf8(shown.make_preferred()));
  if (auto started = spawn_detached(options); !started) return std::unexpected(started.error().message());
  return {};
}

}  // namespace platform
