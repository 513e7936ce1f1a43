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

TEST(ParseMessage, NotesAtMostTheCapOfRepeatsWithinTheMessagesOwnSize) {
  std::string many = R"({"args": {)";
  for (int i = 0; i < 5'000; ++i) many += R"("k": 0, )";
  many += R"("k": 1}})";
  auto parsed = shell::parse_message(many);
  EXPECT_EQ(parsed.value["args"]["k"], 1);
  ASSERT_EQ(parsed.repeated.size(), shell::MESSAGE_REPEAT_CAP);
  EXPECT_EQ(parsed.repeated.front(), (RepeatedKey{"/args", "k"}));

  // Repeats deep below long keys would cost far more to write out than the
  // message holds: only what fits in its size is noted.
  const std::string key(2'000, 'x');
  std::string deep;
  for (int i = 0; i < 20; ++i) deep += "{\"" + key + "\": ";
  deep += R"({"k": 0, "k": 0, "k": 0, "k": 0, "k": 0, "k": 0, "k": 0, "k": 0, "k": 0, "k": 0})";
  deep += std::string(20, '}');
  auto noted = shell::parse_message(deep);
  ASSERT_FALSE(noted.value.is_discarded());
  std::size_t bytes = 0;
  for (const auto& r : noted.repeated) bytes += r.object.size() + r.key.size();
  EXPECT_FALSE(noted.repeated.empty());
  EXPECT_LT(noted.repeated.size(), 9u);
  EXPECT_LE(bytes, deep.size());
  EXPECT_EQ(noted.repeated.front().object.size(), 20 * (key.size() + 1));

  // A value dropped by a later repeat takes its notes along, however many
  // members came between.
  auto dropped =
      shell::parse_message(R"({"c": {"x": 0, "x": 1}, "d": {"y": 0, "y": 0}, "c": 0, "c": {"z": 0, "z": 0}})");
  EXPECT_EQ(dropped.repeated, (std::vector<RepeatedKey>{{"/d", "y"}, {"", "c"}, {"", "c"}, {"/c", "z"}}));
}

TEST(ParseMessage, RepeatsUnderAMember) {
  auto parsed =
      shell::parse_message(R"({"kind": "invoke", "kind": "invoke", "args": {"config": {"jobs": 1, "jobs": 2},)"
                           R"( "x": 0, "x": 1}, "argsx": {"y": 0, "y": 0}})");
  EXPECT_EQ(shell::repeats_under(parsed.repeated, "/args"), (std::vector<RepeatedKey>{{"/config", "jobs"}, {"", "x"}}));
}

}  // namespace
