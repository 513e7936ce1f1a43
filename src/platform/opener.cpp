#include "platform/opener.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/system_calls.h"

namespace platform {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string file_uri(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  const sys::UriPath where = sys::uri_path(absolute);
  std::string out = "file://";
  for (char raw : where.bytes) {
    // Unsigned, so that a byte such as 0xC3 is written as %C3 and not as a negative number.
    auto c = static_cast<unsigned char>(raw);
    if (is_unreserved(c) || where.kept.find(raw) != std::string_view::npos)
      out += raw;
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace platform
