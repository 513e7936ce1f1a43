/*
 * Quotes arguments one by one, joins them with spaces and, for a batch script, wraps the whole
 * line again.
 */
#include "platform/command_line.h"

namespace platform {

std::string quote_windows_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(argument);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      // Held back until the next character decides: one backslash before a quote comes out as
      // three.
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // A trailing run would otherwise escape the closing quote: `a b\` gives `"a b\\"`.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(std::span<const std::string> argv) {
  std::string line;
  for (const auto& argument : argv) {
    // Even an empty argument adds `""`, so only the first finds the line empty.
    if (!line.empty()) line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

std::string batch_command_line(std::span<const std::string> argv) {
  return "/d /s /c \"" + windows_command_line(argv) + "\"";
}

}  // namespace platform
