#include "update/text.h"

#include <gtest/gtest.h>

namespace {

using update::lossy_utf8;
using update::trim_space;
using update::valid_utf8;

TEST(Utf8, WellFormedAndIllFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"gr\xC3\xBC\xC3\x9F", true, "gr\xC3\xBC\xC3\x9F"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false, "a" + R + "b"},
      {"\xC0\xAF", false, R + R},                  // overlong lead never starts a sequence
      {"\xE0\x80\x80", false, R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80", false, R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
      {"\xE2\x82", false, R},                      // truncated at the end: one replacement
      {"\xE2\x82x", false, R + "x"},
      {"\xF0\x9F\x98", false, R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.lossy;
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  }
}

TEST(TrimSpace, AsciiAndWideWhiteSpace) {
  EXPECT_EQ(trim_space(" \t\r\n v0.1 \n"), "v0.1");
  EXPECT_EQ(trim_space("\xC2\xA0"
                       "1.2\xE3\x80\x80"),
            "1.2");
  EXPECT_EQ(trim_space("a b"), "a b");
  EXPECT_EQ(trim_space("  "), "");
  EXPECT_EQ(trim_space("\xC3\xA0"), "\xC3\xA0");  // a letter sharing the no-break space's first byte
}

}  // namespace
