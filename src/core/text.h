#pragma once
// The launcher's own rules for text: how a folder setting's text is read, and
// how a path is shown on the page.

#include <filesystem>
#include <string>
#include <string_view>

namespace core {

namespace fs = std::filesystem;

// A folder setting without surrounding white space (any Unicode white space).
std::string_view trim_setting(std::string_view text);
// A folder setting counts as set when its trimmed text is not empty.
bool setting_is_set(std::string_view text);

// A path as the page shows it. Here a backslash is an ordinary file-name
// character, so only bytes that are not valid UTF-8 change (to U+FFFD).
std::string display_path(const fs::path& path);
// The rule for Windows paths: lossy text, then every backslash a slash.
std::string display_path_windows(std::string_view text);

}  // namespace core
