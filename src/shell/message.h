#pragma once
// What both shells check in a page message before parsing it.

#include <cstddef>
#include <string_view>

namespace shell {

// The page never nests its arguments more than a few levels. A message nested
// far deeper is refused before it is parsed: copying, printing or comparing
// such a value recurses once per level and would run out of stack.
inline constexpr std::size_t MESSAGE_DEPTH_CAP = 512;

// True when `text`, read as JSON, opens more than `cap` arrays and objects
// inside one another. Brackets inside strings do not count; text that is not
// JSON at all is left for the parser to refuse.
[[nodiscard]] bool nests_deeper_than(std::string_view text, std::size_t cap);

}  // namespace shell
