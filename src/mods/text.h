#pragma once
// Text helpers shared by the mod readers: lines, white-space tokens, comma
// lists, hexadecimal digits and the case-blind order of folder names.

#include <string>
#include <string_view>
#include <vector>

namespace mods {

// Calls `line` for each line (cut at LF, one CR before it removed) until it
// answers false.
template <typename F>
void for_each_line(std::string_view text, F&& line) {
  while (true) {
    auto end = text.find('\n');
    std::string_view one = text.substr(0, end);
    if (end != std::string_view::npos && one.ends_with('\r')) one.remove_suffix(1);
    if (!line(one)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The pieces between runs of (Unicode) white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// Items of a comma list: cut at every ",", each trimmed, empty ones dropped.
std::vector<std::string> split_list(std::string_view text);

// Every byte a hexadecimal digit (true for empty text).
bool all_hex(std::string_view text);

// Byte order after lowering ASCII letters.
bool less_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace mods
