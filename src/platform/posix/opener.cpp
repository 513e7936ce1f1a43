#include "platform/opener.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "platform/process.h"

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
         c == '_' || c == '~' || c == '/';
}

Result<void> start(std::vector<std::string> argv, const std::string& address) {
  SpawnOptions options;
  argv.push_back(address);
  options.argv = std::move(argv);
  return with_message(spawn_detached(options));
}

}  // namespace

std::string file_uri(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  std::string out = "file://";
  for (unsigned char c : absolute.native()) {
    if (is_unreserved(c))
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<void> open_path(const fs::path& path) {
  const std::string address = file_uri(path);
  if (auto injected = opener_for_tests(); !injected.empty()) return start(std::move(injected), address);
  auto opened = start({"xdg-open"}, address);
  if (opened) return opened;
  if (start({"gio", "open"}, address)) return {};
  return opened;
}

void set_opener_for_tests(std::vector<std::string> argv_prefix) {
  std::lock_guard lock(g_opener_mutex);
  g_opener_for_tests = std::move(argv_prefix);
}

}  // namespace platform
