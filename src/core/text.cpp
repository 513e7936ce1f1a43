/*
 * Applies the launcher's text rules through the platform helpers. The display forms are for
 * showing, since replaced bytes cannot be recovered from them.
 */
#include "core/text.h"

#include "platform/path.h"
#include "platform/text.h"

namespace core {

std::string_view trim_setting(std::string_view text) { return platform::trim_white_space(text); }

bool setting_is_set(std::string_view text) { return !trim_setting(text).empty(); }

std::string display_path(const fs::path& path) {
  // Where the system separates with backslashes, the page still shows slashes.
  if constexpr (fs::path::preferred_separator == '\\') return display_path_windows(platform::to_utf8(path));
  return platform::utf8_lossy(platform::to_utf8(path));
}

std::string display_path_windows(std::string_view text) {
  std::string out = platform::utf8_lossy(text);
  // Multi-byte UTF-8 characters contain no byte below 0x80, so this byte-wise search cannot hit
  // part of one.
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace core
