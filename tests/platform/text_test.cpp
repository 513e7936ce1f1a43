#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Text, Utf8LossyReplacesEachInvalidSequenceOnce) {
  const std::string R = "\xEF\xBF\xBD";
  struct Lossy {
    std::string in, out;
  };
  for (const Lossy& c : std::vector<Lossy>{{"plain", "plain"},
                                           {"caf\xC3\xA9", "caf\xC3\xA9"},
                                           {"caf\xE9!", "caf" + R + "!"},
                                           {"a\xF0\x9F", "a" + R},
                                           {"\xE0\x80", R + R},
                                           {"\xED\xA0\x80", R + R + R},
                                           {"\xF4\x90\x80\x80", R + R + R + R},
                                           {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                                           {"\xC0\xAF", R + R}}) {
    EXPECT_EQ(platform::utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(platform::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  struct Trim {
    std::string in, out;
  };
  for (const Trim& c : std::vector<Trim>{
           {" \t\r\n\v\fx y\t ", "x y"},
           {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},                      // NEL, no-break space, ogham
           {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},  // en quad, hair space, separators
           {"\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80", "x"},              // narrow nbsp, math space, ideographic
           {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space is not white space
           {"\x1Cx\x1F", "\x1Cx\x1F"},                                  // nor are the information separators
           {"\xA0x\x85", "\xA0x\x85"},                                  // stray bytes never count
           {"   ", ""}}) {
    EXPECT_EQ(platform::trim_white_space(c.in), c.out) << c.in;
  }
  EXPECT_EQ(platform::trim_white_space_start("\xC2\xA0 x "), "x ");
}

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  // Bytes of other characters, "@" and "[" around the letters included, stay.
  EXPECT_EQ(platform::ascii_lower("AbZ@[`{\xC3\x89"), "abz@[`{\xC3\x89");
  EXPECT_EQ(platform::ascii_upper("aBz@[`{\xC3\xA9"), "ABZ@[`{\xC3\xA9");
}

}  // namespace

namespace {

TEST(Hex, DigitsAndBytes) {
  // Each range's neighbours on both sides are not digits.
  for (char c : std::string_view("0123456789abcdefABCDEF")) EXPECT_TRUE(platform::is_hex_digit(c)) << c;
  for (char c : std::string_view("/:@G`g \0\xFF", 10)) EXPECT_FALSE(platform::is_hex_digit(c)) << int(c);
  EXPECT_EQ(platform::hex_lower(std::string_view("\x00\x0f\x10\xab\xff", 5)), "000f10abff");
  EXPECT_EQ(platform::hex_lower(""), "");
  EXPECT_EQ(platform::hex_upper(std::string_view("\x00\x0f\x10\xab\xff", 5)), "000F10ABFF");
}

}  // namespace
