/*
 * Changes the case of ASCII letters whatever the locale; other bytes, those of UTF-8 sequences
 * included, pass through unchanged.
 */
#include "setup/text.h"

namespace setup {

namespace {
std::string shift_case(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out) {
    // Going from 'A' to 'a', 'C' lies 2 past `from` and becomes 'c'.
    if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
  }
  return out;
}
}  // namespace

std::string ascii_lower(std::string_view text) { return shift_case(text, 'A', 'a'); }
std::string ascii_upper(std::string_view text) { return shift_case(text, 'a', 'A'); }

}  // namespace setup
