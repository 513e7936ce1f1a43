/*
 * Classifies and rewrites text byte by byte, holding no state between calls and using no locale.
 * White space is recognised by one matcher for the front of a string; the back is searched by
 * trying short suffixes on it, and trimming repeats until nothing matches. Validation and the
 * lossy copy share one sequence decoder, whose answer tells them how far to step. The rest are
 * single passes for case, nesting and hexadecimal digits.
 */
#include "platform/text.h"

namespace platform {

// Only the exact UTF-8 encodings count, so stray bytes of a broken file never
// read as white space.
std::size_t white_space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (s.size() < 2) return 0;
  auto b1 = static_cast<unsigned char>(s[1]);
  if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // NEL, no-break space
  if (s.size() < 3) return 0;
  auto b2 = static_cast<unsigned char>(s[2]);
  switch (b0) {
    case 0xE1:  // U+1680 ogham space mark
      return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:
      if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
        return 3;                                 // U+2000..U+200A, U+2028, U+2029, U+202F
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
    case 0xE3:                                    // U+3000 ideographic space
      return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

// Tries the last one, two and three bytes and accepts a suffix only when one white-space character
// fills it whole. For a text ending in C2 A0, the lone A0 gives 0 and the pair gives 2; for one
// ending in a space and x, the two bytes give 1, which is not 2.
std::size_t white_space_at_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len)
    if (white_space_at_start(s.substr(s.size() - len)) == len) return len;
  return 0;
}

std::string_view trim_white_space_start(std::string_view text) {
  while (std::size_t n = white_space_at_start(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  while (std::size_t n = white_space_at_end(text)) text.remove_suffix(n);
  return text;
}

namespace {

// Length of the valid UTF-8 sequence at `s[at]`, or 0 with `bad` set to the
// length of the longest prefix of one (at least 1), which is replaced as a
// whole.
std::size_t utf8_sequence(std::string_view s, std::size_t at, std::size_t& bad) {
  auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return 1;
  std::size_t more = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Continuation bytes, C0 and C1 (overlong forms only) and F5 upward can start no sequence, so
    // one byte is given up.
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= more; ++k) {
    bool in_range = at + k < s.size() && static_cast<unsigned char>(s[at + k]) >= (k == 1 ? low : 0x80) &&
                    static_cast<unsigned char>(s[at + k]) <= (k == 1 ? high : 0xBF);
    if (!in_range) {
      // The k bytes before the failing one are the prefix, and the failing one is read again as a
      // lead: E2 82 78 sets bad to 2, and 78 then stands as x.
      bad = k;
      return 0;
    }
  }
  return more + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t bad = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = utf8_sequence(bytes, at, bad);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    if (std::size_t n = utf8_sequence(bytes, at, bad)) {
      out.append(bytes.substr(at, n));
      at += n;
    } else {
      out += "\xEF\xBF\xBD";
      at += bad;
    }
  }
  return out;
}

namespace {
std::string shift_case(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out) {
    // Bytes above 7F fall outside the range whether char is signed or not, so UTF-8 sequences pass
    // through unchanged.
    if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
  }
  return out;
}
}  // namespace

std::string ascii_lower(std::string_view text) { return shift_case(text, 'A', 'a'); }
std::string ascii_upper(std::string_view text) { return shift_case(text, 'a', 'A'); }

bool nests_deeper_than(std::string_view text, std::size_t cap) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character never ends the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Exactly cap levels pass: with cap 2, [[]] gives false and the third bracket of [[[ gives
      // true.
      if (++depth > cap) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Reached only above depth 0, since a stray closer there would wrap the unsigned count and
      // look like deep nesting.
      --depth;
    }
  }
  return false;
}

namespace {
std::string hex_with(std::string_view bytes, const char (&digits)[17]) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // A negative char would shift to a negative index; as unsigned, byte AB gives index 10, then
    // 11.
    auto b = static_cast<unsigned char>(c);
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}
}  // namespace

std::string hex_lower(std::string_view bytes) { return hex_with(bytes, "0123456789abcdef"); }
std::string hex_upper(std::string_view bytes) { return hex_with(bytes, "0123456789ABCDEF"); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace platform
