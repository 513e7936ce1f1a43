#pragma once
// How a JSON reader's failure and a value of the wrong type read to a player,
// and the one way the launcher reads JSON from files and other programs.

#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/result.h"
#include "platform/text.h"

namespace core {

// No file or answer the launcher reads nests more than a few levels. A value
// nested far deeper is refused before it is built: copying, printing or
// comparing it recurses once per level and runs out of stack, so one hostile
// file would end the launcher each time it is read.
inline constexpr std::size_t JSON_DEPTH_CAP = 512;

// The reader's message without its exception id
// ("[json.exception.parse_error.101] ").
std::string json_reader_message(const std::exception& e);

// serde-like description of a JSON type mismatch: "invalid type: null, expected a string".
std::string describe_mismatch(const nlohmann::ordered_json& found, std::string_view expected);

// JSON text as a value (a repeated key keeps its later value, one leading
// byte-order mark is skipped, as nlohmann reads them), or why not: the
// reader's message as json_reader_message words it, or "the text nests
// deeper than 512 levels" before anything is built.
template <typename Json = nlohmann::json>
Result<Json> read_json(std::string_view text, std::size_t depth_cap = JSON_DEPTH_CAP) {
  if (platform::nests_deeper_than(text, depth_cap)) return fail("the text nests deeper than {} levels", depth_cap);
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return fail_text(json_reader_message(e));
  }
}

}  // namespace core
