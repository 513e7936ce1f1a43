#pragma once
// Trimming of texts that come from the player (a pasted path, a marker file).

#include <string_view>

namespace nup {

// Without leading and trailing white space (every Unicode White_Space character).
std::string_view trim_white(std::string_view text);

}  // namespace nup
