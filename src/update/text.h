#pragma once
// Text as the release check and the transfers read it: outside bytes (curl's
// error output, an environment variable) that may not be UTF-8.

#include <string>
#include <string_view>

namespace update {

// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart, as the Unicode standard recommends.
std::string lossy_utf8(std::string_view bytes);

// `text` without leading and trailing white space (the Unicode White_Space
// set, so a no-break space around a pasted version counts too).
std::string_view trim_space(std::string_view text);

}  // namespace update
