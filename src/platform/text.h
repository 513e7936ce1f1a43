#pragma once
// UTF-8 text as the launcher's files and settings hold it: validity, the
// lossy form (each invalid sequence one U+FFFD) and Unicode white space.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

// White space is Unicode's (space, TAB, LF, VT, FF, CR, NEL, no-break space
// and the other separators), read from UTF-8; bytes that are not valid UTF-8
// never count.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
// Length of the white-space character that `text` begins or ends with, or 0.
std::size_t white_space_at_start(std::string_view text);
std::size_t white_space_at_end(std::string_view text);

// Bytes as hexadecimal digits, two a byte.
std::string hex_lower(std::string_view bytes);
std::string hex_upper(std::string_view bytes);
// 0-9, a-f or A-F.
bool is_hex_digit(char c);

// ASCII case changes for names compared without case (ini sections and keys,
// file extensions, digests, identifiers); other bytes stay as they are.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// True when `text`, read as JSON, opens more than `cap` arrays and objects
// inside one another. Brackets inside strings do not count; text that is not
// JSON at all is left for the parser to refuse. One pass, no allocation: it
// runs before a parser builds a value that would be too deep to copy, print,
// compare or destroy without running out of stack.
bool nests_deeper_than(std::string_view text, std::size_t cap);

}  // namespace platform
