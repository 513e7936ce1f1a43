#pragma once
// How a JSON reader's failure and a value of the wrong type read to a player.

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace core {

// The reader's message without its exception id
// ("[json.exception.parse_error.101] ").
std::string json_reader_message(const std::exception& e);

// serde-like description of a JSON type mismatch: "invalid type: null, expected a string".
std::string describe_mismatch(const nlohmann::ordered_json& found, std::string_view expected);

}  // namespace core
