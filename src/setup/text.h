#pragma once
// Small text helpers for outside bytes (processor brand, child output).

#include <string>
#include <string_view>

namespace setup {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD (one per
// maximal invalid subpart, as the common decoders do).
std::string lossy_utf8(std::string_view bytes);

// Without leading and trailing ASCII white space.
std::string_view trim(std::string_view text);

// ASCII letters lower-cased, everything else unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace setup
