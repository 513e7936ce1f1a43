#pragma once
// A Windows program receives one command line, not a list: the C runtime of
// the program splits it again. These build that line so every argument comes
// back exactly as given (spaces, quotes, trailing backslashes included).

#include <span>
#include <string>
#include <string_view>

namespace platform {

// One argument as the C runtime reads it back: as it is when it has no
// space, tab, line feed or quote and is not empty; else in quotes, with each
// quote escaped and the backslashes before a quote (or before the closing
// one) doubled.
std::string quote_windows_argument(std::string_view argument);

// The arguments quoted and joined by one space.
std::string windows_command_line(std::span<const std::string> argv);

// The command line of cmd.exe running a batch script with its arguments:
// `/d /s /c "<the quoted line>"`. /s takes the outer quotes away again, so
// the script's own path may hold spaces; /d skips AutoRun commands.
std::string batch_command_line(std::span<const std::string> argv);

}  // namespace platform
