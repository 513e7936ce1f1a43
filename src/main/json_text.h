#pragma once
// How a JSON reader's failure reads to a player.

#include <exception>
#include <string>

namespace app {

// The reader's message without its exception id
// ("[json.exception.parse_error.101] ").
std::string json_reader_message(const std::exception& e);

}  // namespace app
