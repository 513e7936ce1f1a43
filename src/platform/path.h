#pragma once
// The one conversion from text (a setting, a command's argument) to a path the
// file system is asked about.

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The text's bytes as a path, unchanged (a backslash stays a file-name
// character). Text holding a NUL would name another, shorter path once the
// system reads it, so it is refused: "The path holds a NUL character."
[[nodiscard]] Result<std::filesystem::path> path_from_text(std::string_view text);

}  // namespace platform
