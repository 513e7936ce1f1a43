#pragma once
// What both shells check in a page message before parsing it.

#include <cstddef>
#include <string_view>
#include <vector>

#include "shell/host.h"

namespace shell {

// The page never nests its arguments more than a few levels. A message nested
// far deeper is refused before it is parsed: copying, printing or comparing
// such a value recurses once per level and would run out of stack.
inline constexpr std::size_t MESSAGE_DEPTH_CAP = 512;

// True when `text`, read as JSON, opens more than `cap` arrays and objects
// inside one another. Brackets inside strings do not count; text that is not
// JSON at all is left for the parser to refuse.
[[nodiscard]] bool nests_deeper_than(std::string_view text, std::size_t cap);

// A message read as JSON (a discarded value when it is not JSON) with every
// key repeated within one of its objects, pointers relative to the message.
// When a key repeats, what was noted inside its earlier, dropped value goes.
struct ParsedMessage {
  json value;
  std::vector<RepeatedKey> repeated;
};
[[nodiscard]] ParsedMessage parse_message(std::string_view text);

// The repeats inside the member at `pointer` ("/args"), relative to it.
[[nodiscard]] std::vector<RepeatedKey> repeats_under(const std::vector<RepeatedKey>& repeated,
                                                     std::string_view pointer);

}  // namespace shell
