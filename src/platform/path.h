#pragma once
// The one conversion each way between text (a setting, a command's argument,
// a message, a file the launcher writes) and a path the file system is asked
// about. Text is UTF-8 everywhere; only a path holds the system's own form.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The text's bytes as a path, unchanged (a backslash stays a file-name
// character). Text holding a NUL would name another, shorter path once the
// system reads it, so it is refused: "The path holds a NUL character."
Result<std::filesystem::path> path_from_text(std::string_view text);

// The path as UTF-8 text, for a message, the page or a file. Here a path's
// bytes are its text, unchanged (a name that is not valid UTF-8 keeps its
// bytes: whoever shows it decides how to show them).
std::string to_utf8(const std::filesystem::path& path);

// The characters that end a component of a path given as text: both slashes
// on Windows, the slash alone elsewhere (where a backslash is a file-name
// character).
std::string_view path_separators();

}  // namespace platform
