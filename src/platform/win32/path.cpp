#include "platform/path.h"

#include "platform/win32/native.h"

namespace platform {

Result<std::filesystem::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail_text("The path holds a NUL character.");
  // The launcher's text is UTF-8; the system's paths are UTF-16.
  return std::filesystem::path(win32::widen(text));
}

std::string to_utf8(const std::filesystem::path& path) { return win32::narrow(path.native()); }

std::string_view path_separators() { return "/\\"; }

}  // namespace platform
