#pragma once
// What both shells check in a page message before parsing it.

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "shell/host.h"

namespace shell {

// The page never nests its arguments more than a few levels. A message nested
// far deeper is refused before it is parsed: copying, printing or comparing
// such a value recurses once per level and would run out of stack.
inline constexpr std::size_t MESSAGE_DEPTH_CAP = 512;

using platform::nests_deeper_than;

// The page's messages are a few kilobytes: a larger one is refused before it
// is parsed.
inline constexpr std::size_t MESSAGE_SIZE_CAP = 16u << 20;

// Our page never repeats a key; a message that repeats many has the first
// this many reported, which is all a refusal needs.
inline constexpr std::size_t MESSAGE_REPEAT_CAP = 256;

// A message read as JSON (a discarded value when it is not JSON) with every
// key repeated within one of its objects, pointers relative to the message.
// When a key repeats, what was noted inside its earlier, dropped value goes.
// At most MESSAGE_REPEAT_CAP repeats are noted, and their pointers and keys
// together take no more bytes than the message.
struct ParsedMessage {
  json value;
  std::vector<RepeatedKey> repeated;
};
[[nodiscard]] ParsedMessage parse_message(std::string_view text);

// The repeats inside the member at `pointer` ("/args"), relative to it.
[[nodiscard]] std::vector<RepeatedKey> repeats_under(const std::vector<RepeatedKey>& repeated,
                                                     std::string_view pointer);

}  // namespace shell
