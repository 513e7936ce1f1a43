/*
 * Checks that text turns into a path and back unchanged, and that a NUL is refused.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(PathFromText, KeepsEveryByteAndRefusesANul) {
  for (std::string_view text : {"/games/qm4", "relative/a\\b c/", " padded ", "", "caf\xC3\xA9", "bad\xFF"}) {
    auto path = platform::path_from_text(text);
    ASSERT_TRUE(path) << text;
    EXPECT_EQ(path->native(), text);
    EXPECT_EQ(platform::to_utf8(*path), text);  // and back, byte for byte
  }
  // The lengths are given because a view of a bare literal stops at its first NUL: 7 + 1 + 9 = 17.
  for (std::string_view text : {std::string_view("/victim\0/anything", 17), std::string_view("\0", 1)}) {
    auto path = platform::path_from_text(text);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), "The path holds a NUL character.");
  }
}

}  // namespace
