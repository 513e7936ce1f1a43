#include "nup/text.h"

#include <cstdint>

namespace nup {

namespace {

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a well-formed sequence of `len` bytes (no validation
// needed: only white space is compared, and all of it is well formed).
char32_t decode(std::string_view s, std::size_t at, std::size_t len) {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[at + i])); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return 0xFFFD;
  }
}

std::size_t lead_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  return 0;  // four-byte sequences and stray bytes are never white space
}

}  // namespace

std::string_view trim_white(std::string_view text) {
  while (!text.empty()) {
    std::size_t len = lead_length(static_cast<unsigned char>(text[0]));
    if (len == 0 || len > text.size() || !is_white(decode(text, 0, len))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Back up over continuation bytes to the start of the last character.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = text.size() - start;
    if (lead_length(static_cast<unsigned char>(text[start])) != len || !is_white(decode(text, start, len))) break;
    text.remove_suffix(len);
  }
  return text;
}

}  // namespace nup
