/*
 * Converts between text and paths by plain byte copy, as the native path form here is already a
 * byte string.
 */
#include "platform/path.h"

#include <string>

namespace platform {

Result<std::filesystem::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail_text("The path holds a NUL character.");
  return std::filesystem::path(std::string(text));
}

std::string to_utf8(const std::filesystem::path& path) { return path.native(); }

std::string_view path_separators() { return "/"; }

}  // namespace platform
