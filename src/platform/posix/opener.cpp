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

Result<void> open_path(const fs::path& path) {
  const std::string address = file_uri(path);
  if (auto injected = sys::opener_for_tests(); !injected.empty()) return start(std::move(injected), address);
  auto opened = start({"xdg-open"}, address);
  if (opened) return opened;
  if (start({"gio", "open"}, address)) return {};
  return opened;
}

}  // namespace platform
