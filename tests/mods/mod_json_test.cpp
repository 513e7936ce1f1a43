// mod.json, the saved mod state and the small text rules of the mod library.

#include "mods/mod_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ini/ini.h"
#include "mods/text.h"

namespace {

using nlohmann::json;

// Text in a string keeps its blanks here. The trimming is done by json_field_text, checked at the
// end, which also turns null and missing fields into empty text.
TEST(JsonScalarText, ScalarsAsTextOthersNone) {
  struct Case {
    const char* json_text;
    std::optional<std::string> text;
  } cases[] = {
      {"true", "true"},
      {"false", "false"},
      {"42", "42"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"0.1", "0.1"},
      {"1.5e300", "1.5e+300"},
      {"\"  x \"", "  x "},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
  };
  // The largest case is 2^64 - 1, which fits neither a signed 64-bit integer nor a double exactly,
  // so unsigned integers need their own path to text.
  for (const Case& c : cases) EXPECT_EQ(mods::json_scalar_text(json::parse(c.json_text)), c.text) << c.json_text;
  // Non-integers read back to the same number.
  for (const char* number : {"0.1", "3.14159", "1e-7", "2.5"}) {
    auto text = mods::json_scalar_text(json::parse(number));
    ASSERT_TRUE(text);
    // Exact comparison of doubles is meant: the text must have enough digits to give back the very
    // same number.
    EXPECT_EQ(std::stod(*text), json::parse(number).get<double>());
  }
  EXPECT_EQ(mods::json_field_text(json::parse(R"({"a":"  b  ","n":null})"), "a"), "b");
  EXPECT_EQ(mods::json_field_text(json::parse(R"({"a":"  b  ","n":null})"), "n"), "");
  EXPECT_EQ(mods::json_field_text(json::parse(R"({"a":1})"), "missing"), "");
}

TEST(SafeRelPath, PlainNamesOnly) {
  // Either slash separates components. Empty and "." components after the first are let through,
  // and blanks around the path are ignored.
  for (const char* safe : {"a", "a/./b", "skins\\blue", "a//b", "  x/y  ", "a/b/", "a/."})
    EXPECT_TRUE(mods::is_safe_rel_path(safe)) << safe;
  // A first component that starts with a dot is refused even when it is only ".", so "./a" fails
  // where "a/./b" passes. Later ones fail for ".." and for hidden names such as ".x". A leading
  // slash of either kind, a colon and control characters fail too.
  for (const char* unsafe : {"", "  ", "..", "a/../b", "./a", ".hidden/x", "C:x", "/abs", "\\abs", "a\tb", "a\nb",
                             "a/.x", ".", "a\\..\\b", "c:\\x"})
    EXPECT_FALSE(mods::is_safe_rel_path(unsafe)) << unsafe;
}

TEST(ModJson, ErrorsAndMetadata) {
  EXPECT_EQ(mods::parse_mod_json("[1]", nullptr).meta_error, "mod.json must be a JSON object");
  auto broken = mods::parse_mod_json("{\"name\": ", nullptr);
  EXPECT_FALSE(broken.meta);
  ASSERT_TRUE(broken.meta_error);
  // Only the start is compared, because the rest is worded by the JSON library.
  EXPECT_TRUE(broken.meta_error->starts_with("Invalid mod.json: ")) << *broken.meta_error;
  // The library puts a tag such as "[json.exception.parse_error.101]" before its messages; it must
  // be cut off before the text is shown.
  EXPECT_EQ(broken.meta_error->find("[json.exception"), std::string::npos);

  // One U+FEFF is dropped, a second is a fault.
  EXPECT_TRUE(mods::parse_mod_json("\xEF\xBB\xBF{}", nullptr).meta);
  auto two = mods::parse_mod_json("\xEF\xBB\xBF\xEF\xBB\xBF{}", nullptr);
  EXPECT_FALSE(two.meta);
  EXPECT_TRUE(two.meta_error && two.meta_error->starts_with("Invalid mod.json: "));
  // Text after the object makes the whole file invalid.
  EXPECT_FALSE(mods::parse_mod_json("{} x", nullptr).meta);

  // Scalars of any type become text, so version 2 gives "2" and description true gives "true". The
  // list given as author is no scalar and gives empty text without spoiling the other fields.
  auto good = mods::parse_mod_json(
      R"({"name":"  Big Mod ","version":2,"game":" ANY ","author":["x"],"description":true})", nullptr);
  ASSERT_TRUE(good.meta);
  EXPECT_EQ(good.meta->name, "Big Mod");
  EXPECT_EQ(good.meta->version, "2");
  EXPECT_EQ(good.meta->author, "");
  EXPECT_EQ(good.meta->description, "true");
  EXPECT_FALSE(good.version_mismatch);

  for (const char* game : {"", "*", "ANY", "any", "3.0.1", " 3.0.1 "}) EXPECT_FALSE(mods::game_version_mismatch(game));
  // The version is compared whole, so "3.0" is no prefix match for 3.0.1, and "all" is no wildcard
  // as "any" is.
  for (const char* game : {"3.0.2", "3.0", "all"}) EXPECT_TRUE(mods::game_version_mismatch(game));
}

TEST(ModJson, OptionsTogglesAndSelects) {
  // No option but three names its type, and one of those types is unknown. The rest are told by
  // their shape: "values" makes a select, as for color, and a path alone makes a toggle, as for
  // danger.
  const std::string text = R"({
    "options": {
      "z_last": {"type": "Toggle", "path": " extra ", "default": true},
      "color": {"label": "Colour", "hint": "pick one", "default": "red",
                "values": {"red": {"label": "Red", "path": "colors/red"}, "blue": "colors/blue", "green": 5}},
      "bare_select": {"type": "select", "default": 3},
      "no_values": {"type": "list"},
      "danger": {"path": "../shared", "default": true},
      "skipped": 5
    }})";
  auto parsed = mods::parse_mod_json(text, nullptr);
  // Five of the six: "skipped" is no object and is left out. The lines below index the options, so
  // a wrong count must stop the test.
  ASSERT_EQ(parsed.options.size(), 5u);
  // Key order (bytes).
  EXPECT_EQ(parsed.options[0].key, "bare_select");
  EXPECT_EQ(parsed.options[0].kind, "select");
  // With no choices to check against, the default stays as it is, turned into text.
  EXPECT_EQ(parsed.options[0].value, "3");
  EXPECT_TRUE(parsed.options[0].choices.empty());
  EXPECT_EQ(parsed.options[0].path, "");

  const mods::ModOption& color = parsed.options[1];
  EXPECT_EQ(color.label, "Colour");
  EXPECT_EQ(color.hint, "pick one");
  EXPECT_EQ(color.kind, "select");
  EXPECT_EQ(color.value, "red");
  // A select's path is that of its chosen value, here red, so it changes with the saved choice.
  EXPECT_EQ(color.path, "colors/red");
  ASSERT_EQ(color.choices.size(), 3u);
  // Choices are in key order too: blue, green, red. Blue is thus the first choice, the one an
  // unknown saved id falls back to below.
  EXPECT_EQ(color.choices[0].id, "blue");
  EXPECT_EQ(color.choices[0].label, "blue");
  EXPECT_EQ(color.choices[0].path, "colors/blue");
  // A value that is no object is taken as the path, and the number 5 becomes the text "5".
  EXPECT_EQ(color.choices[1].path, "5");
  EXPECT_EQ(color.choices[2].label, "Red");

  EXPECT_EQ(parsed.options[2].key, "danger");
  EXPECT_EQ(parsed.options[2].kind, "toggle");
  EXPECT_EQ(parsed.options[2].value, "true");
  // An option whose path climbs out of the mod stays in the list and is marked, so its user must
  // look at the mark before using the path.
  EXPECT_TRUE(parsed.options[2].unsafe_path);
  EXPECT_EQ(parsed.options[3].kind, "select");  // any other type
  EXPECT_EQ(parsed.options[3].value, "");
  EXPECT_EQ(parsed.options[4].kind, "toggle");
  EXPECT_EQ(parsed.options[4].label, "z_last");
  EXPECT_EQ(parsed.options[4].path, "extra");
  EXPECT_FALSE(parsed.options[4].unsafe_path);

  // Saved choices: a select's unknown id falls back to the first choice;
  // toggles take booleans, "1" and "true", and ignore non-scalars.
  struct Case {
    const char* saved;
    std::string color;
    std::string z_last;
  } cases[] = {
      {R"({"color":"blue","z_last":false})", "blue", "false"},
      {R"({"color":"purple","z_last":"1"})", "blue", "true"},
      {R"({"color":5,"z_last":"yes"})", "blue", "false"},
      {R"({"color":null,"z_last":[false]})", "red", "true"},
      {R"({"z_last":"true"})", "red", "true"},
      {R"({"z_last":0})", "red", "false"},
  };
  for (const Case& c : cases) {
    json saved = json::parse(c.saved);
    auto with = mods::parse_mod_json(text, &saved);
    EXPECT_EQ(with.options[1].value, c.color) << c.saved;
    EXPECT_EQ(with.options[4].value, c.z_last) << c.saved;
  }
}

TEST(SavedState, ChoicesAndEnabledCheats) {
  auto choices = mods::parse_saved_choices("\xEF\xBB\xBF{\"a\":{\"x\":1},\"b\":{}}");
  ASSERT_TRUE(choices);
  EXPECT_EQ((*choices)["a"]["x"], 1);
  // One bad part refuses the whole text: a second byte order mark, a mod whose value is no object,
  // a root that is no object, a second document, bytes that are not UTF-8, or no text at all.
  for (const char* bad : {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "{\"a\":1}", "[]", "{} {}", "{\"a\":{\"x\":\"\xFF\"}}", ""})
    EXPECT_FALSE(mods::parse_saved_choices(bad)) << bad;

  // Only the first tab divides a line, so a title may hold further tabs, as "x\ty" does. Blanks
  // around the mod and the title are trimmed, which joins both ModA lines under one key.
  auto enabled = mods::parse_enabled_cheats(
      "# comment\r\nModA\tInfinite health\r\n ModA \t Moon jump \nno tab here\nModB\t\n\tTitle\n\nModB\tx\ty\n");
  EXPECT_EQ(enabled["ModA"], (std::set<std::string>{"Infinite health", "Moon jump"}));
  EXPECT_EQ(enabled["ModB"], (std::set<std::string>{"x\ty"}));
  // The line without a tab and the lines with an empty mod or title added nothing.
  EXPECT_EQ(enabled.size(), 2u);
}

TEST(ModOrder, SavedOrderThenTheRest) {
  // The second "b" and the unknown "missing" are dropped, and "c", which the saved order lacks,
  // follows at the end.
  EXPECT_EQ(mods::effective_mod_order({"a", "b", "c"}, {"b", "a", "b", "missing"}),
            (std::vector<std::string>{"b", "a", "c"}));
  // Names are matched with their case, so "b" does not place "B" and the given order stays.
  EXPECT_EQ(mods::effective_mod_order({"a", "B"}, {"b"}), (std::vector<std::string>{"a", "B"}));
  // Empty items go but duplicates stay; dropping those is the work of effective_mod_order.
  EXPECT_EQ(mods::split_list(" b, a ,,b,missing, "), (std::vector<std::string>{"b", "a", "b", "missing"}));

  std::vector<std::string> names{"gamma", "Beta", "alpha", "beta", "Alpha"};
  // Names that differ only in case compare as equal, so the stable sort keeps them as given:
  // "alpha" before "Alpha", but "Beta" before "beta".
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return mods::less_ignore_ascii_case(a, b); });
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Alpha", "Beta", "beta", "gamma"}));
}

// A listable name comes back unchanged through the [mods] list of vemo.ini
// (as a value of its own and between two others); a refused one would not,
// or is not text at all.
TEST(ModNames, ListableNamesSurviveTheModsLists) {
  // Sends the name through the full round: set, render, parse, read and split. The neighbours on
  // both sides show a name that breaks the list, as "a,b" would come back as two items and give
  // four in all.
  auto survives = [](const std::string& name) {
    ini::IniDoc doc = ini::parse_ini("[mods]\n");
    ini::set_ini_value(doc, "mods", "order", "first," + name + ",last");
    auto back = ini::get_ini_value(ini::parse_ini(ini::render_ini(doc)), "mods", "order");
    return back && mods::split_list(*back) == std::vector<std::string>{"first", name, "last"};
  };
  // These hold characters that mean something in an ini file, such as ; # [ ] and =, and must
  // still come back whole.
  for (const char* name : {"Big Mod", "x;y # z", "é-ü", "a\\b", "[x]", "'q'", "a=b", "1.0"}) {
    EXPECT_TRUE(mods::is_listable_mod_name(name)) << name;
    EXPECT_TRUE(survives(name)) << name;
  }
  // Changed by the lists themselves.
  for (const char* name : {"a,b", " lead", "trail ", "line\nfeed",
                           "nbsp\xC2\xA0"
                           "",
                           "\xE2\x80\x83"
                           "em"}) {
    // Blanks at either end are lost when the list is split, and the no-break space and the em
    // space count as blanks too. The last literal is in two parts because the "e" would otherwise
    // be read as one more digit of \x83.
    EXPECT_FALSE(mods::is_listable_mod_name(name)) << name;
    EXPECT_FALSE(survives(name)) << name;
  }
  // Would forge lines or fields of the tab-separated files, or a quoted ini value.
  for (const char* name : {"tab\there", "bell\x07", "del\x7F", "cr\rx", "quote\"d"})
    EXPECT_FALSE(mods::is_listable_mod_name(name)) << name;
  // The byte FF occurs nowhere in valid UTF-8, so this name is no text.
  EXPECT_FALSE(mods::is_listable_mod_name("bad\xFFutf8"));
}

}  // namespace
