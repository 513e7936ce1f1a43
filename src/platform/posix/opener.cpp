/*
 * Starts the opener as a detached process with the file address as its last argument.
 */
#include "platform/opener.h"

#include "platform/process.h"
#include "platform/system_calls.h"

namespace platform {

namespace {

Result<void> start(std::vector<std::string> argv, const std::string& address) {
  SpawnOptions options;
  argv.push_back(address);
  options.argv = std::move(argv);
  return with_message(spawn_detached(options));
}

}  // namespace

sys::UriPath sys::uri_path(const fs::path& absolute) { return {absolute.native(), {}}; }

Result<void> open_path(const fs::path& path, const Opener& opener) {
  const std::string address = file_uri(path);
  if (!opener.empty()) return start(opener, address);
  auto opened = start({"xdg-open"}, address);
  if (opened) return opened;
  // Reached only when xdg-open did not start; its exit status is not seen. If gio fails too, the
  // caller gets the xdg-open error.
  if (start({"gio", "open"}, address)) return {};
  return opened;
}

}  // namespace platform
