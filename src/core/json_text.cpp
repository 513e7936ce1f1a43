/*
 * Words JSON failures for the player, either by cutting the library's id off an exception's text
 * or by naming the type of a value found where another was expected.
 */
#include "core/json_text.h"

#include <fmt/format.h>

namespace core {

using json = nlohmann::ordered_json;

namespace {

std::string found_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string:
      // dump supplies the quotes and escapes, so the text 8 reads `string "8"`.
      return fmt::format("string {}", v.dump());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

std::string json_reader_message(const std::exception& e) {
  std::string_view what = e.what();
  // "[json.exception.type_error.302] type must be string" becomes "type must be string"; text
  // without the closing "] " stays whole.
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

std::string describe_mismatch(const json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_text(found), expected);
}

}  // namespace core
