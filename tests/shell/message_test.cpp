#include "shell/message.h"

#include <gtest/gtest.h>

namespace {

using shell::RepeatedKey;

TEST(ParseMessage, NotesEveryKeyGivenTwiceInItsObject) {
  struct Case {
    const char* text;
    std::vector<RepeatedKey> repeated;
  };
  const Case cases[] = {
      {R"({"a": 1, "b": {"a": 2}})", {}},
      {R"({"a": 1, "a": 2})", {{"", "a"}}},
      {R"({"config": {"lang": "de", "jobs": 1, "lang": "fr"}})", {{"/config", "lang"}}},
      // Array elements and keys that need escaping in a pointer.
      {R"({"l": [0, {"k": 1, "k": 2}, [], {"k": 1, "k": 2}]})", {{"/l/1", "k"}, {"/l/3", "k"}}},
      {R"({"a/b~": {"x": 0, "x": 0}})", {{"/a~1b~0", "x"}}},
      // The earlier of two values is dropped, and what was noted inside it.
      {R"({"c": {"x": 0, "x": 1}, "c": {"y": 0}})", {{"", "c"}}},
      {R"([{"k": 1}, {"k": 1, "k": 1}])", {{"/1", "k"}}},
  };
  for (const auto& c : cases) {
    auto parsed = shell::parse_message(c.text);
    EXPECT_FALSE(parsed.value.is_discarded()) << c.text;
    EXPECT_EQ(parsed.repeated, c.repeated) << c.text;
  }
  auto kept = shell::parse_message(R"({"lang": "de", "lang": "fr"})");
  EXPECT_EQ(kept.value["lang"], "fr");
  auto broken = shell::parse_message(R"({"a": 1, "a": )");
  EXPECT_TRUE(broken.value.is_discarded());
  EXPECT_TRUE(broken.repeated.empty());
}

TEST(ParseMessage, RepeatsUnderAMember) {
  auto parsed =
      shell::parse_message(R"({"kind": "invoke", "kind": "invoke", "args": {"config": {"jobs": 1, "jobs": 2},)"
                           R"( "x": 0, "x": 1}, "argsx": {"y": 0, "y": 0}})");
  EXPECT_EQ(shell::repeats_under(parsed.repeated, "/args"), (std::vector<RepeatedKey>{{"/config", "jobs"}, {"", "x"}}));
}

}  // namespace
