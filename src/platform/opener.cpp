#include "platform/opener.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "platform/system_calls.h"

namespace platform {

namespace {

std::mutex g_opener_mutex;
std::vector<std::string> g_opener_for_tests;

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::vector<std::string> sys::opener_for_tests() {
  std::lock_guard lock(g_opener_mutex);
  return g_opener_for_tests;
}

void set_opener_for_tests(std::vector<std::string> argv_prefix) {
  std::lock_guard lock(g_opener_mutex);
  g_opener_for_tests = std::move(argv_prefix);
}

std::string file_uri(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  const sys::UriPath where = sys::uri_path(absolute);
  std::string out = "file://";
  for (char raw : where.bytes) {
    auto c = static_cast<unsigned char>(raw);
    if (is_unreserved(c) || where.kept.find(raw) != std::string_view::npos)
      out += raw;
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace platform
