// Every reader of JSON from disk or from another program, fed a file nested
// far deeper than any real one: each answers its own "cannot read" case, and
// none builds the deep value (a copy of it ends the process). A file nested
// exactly to the cap still reads where its format allows unknown members.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/config.h"
#include "core/json_text.h"
#include "locales/locales.h"
#include "mods/mod_json.h"
#include "mods/rebuild.h"
#include "setup/view.h"
#include "update/release.h"

namespace {

// `outer` with "@" replaced by `levels` arrays inside one another.
std::string nested(std::string_view outer, std::size_t levels) {
  std::string text(outer);
  text.replace(text.find('@'), 1, std::string(levels, '[') + std::string(levels, ']'));
  return text;
}

struct Reader {
  const char* name;
  // The document around the nested arrays and how many levels it opens itself.
  const char* outer;
  std::size_t outer_levels;
  // What the reader made of the text, in a few words.
  std::function<std::string(std::string_view)> read;
  std::string at_cap;
  std::string too_deep;
};

std::string release_answer(std::string_view text) {
  auto release = update::read_release_list(text);
  return release ? "release " + release->version : release.error();
}

TEST(DeepJson, EveryReaderRefusesAFileNestedPastTheCapAndKeepsOneAtIt) {
  const Reader readers[] = {
      {".mod_choices.json", R"({"m": {"k": @}})", 2,
       [](std::string_view t) {
         auto saved = mods::parse_saved_choices(t);
         return saved ? "choices of " + std::to_string(saved->size()) + " mod" : std::string("ignored");
       },
       "choices of 1 mod", "ignored"},
      {"mod.json", R"({"name": "A", "extra": @})", 1,
       [](std::string_view t) {
         auto mod = mods::parse_mod_json(t, nullptr);
         return mod.meta ? "mod " + mod.meta->name : *mod.meta_error;
       },
       "mod A", "Invalid mod.json: the text nests deeper than 512 levels"},
      {"launcher.json", R"({"lang": "zh", "extra": @})", 1,
       [](std::string_view t) {
         auto config = core::parse_config(t);
         return config ? "lang " + config->lang : std::string("defaults");
       },
       "lang zh", "defaults"},
      {"language pack", R"({"code": "de", "strings": {"a": "b"}, "extra": @})", 1,
       [](std::string_view t) {
         auto pack = locales::parse_locale_pack(t, std::nullopt);
         return pack ? "pack " + pack->code : pack.error();
       },
       "pack de", "not JSON: the text nests deeper than 512 levels"},
      {"release list", R"([{"tag_name": "v2.0.0", "extra": @}])", 2, release_answer, "release 2.0.0",
       "Vantrel sent an unexpected answer: the text nests deeper than 512 levels"},
      {"setup/status.json", R"({"state": "done", "extra": @})", 1,
       [](std::string_view t) { return "state " + setup::parse_step_file(t).state; }, "state done", "state "},
      {"m3_applied.json", R"({"modules": {"main": "h"}, "extra": @})", 1,
       [](std::string_view t) { return std::to_string(mods::parse_applied(t).size()) + " modules"; }, "1 modules",
       "0 modules"},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    EXPECT_EQ(reader.read(nested(reader.outer, core::JSON_DEPTH_CAP - reader.outer_levels)), reader.at_cap);
    EXPECT_EQ(reader.read(nested(reader.outer, core::JSON_DEPTH_CAP - reader.outer_levels + 1)), reader.too_deep);
    EXPECT_EQ(reader.read(nested(reader.outer, 100'000)), reader.too_deep);
  }
}

TEST(DeepJson, BracketsInsideStringsAreNotNesting) {
  const std::string text = R"({"code": "de", "strings": {"a": ")" + std::string(100'000, '[') + R"(\""}})";
  auto pack = locales::parse_locale_pack(text, std::nullopt);
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(pack->strings.at("a").size(), 100'001u);
  EXPECT_EQ(core::read_json("{\"a\": 1,}").error(),
            "parse error at line 1, column 9: syntax error while parsing object key - unexpected '}'; expected string "
            "literal");
}

}  // namespace
