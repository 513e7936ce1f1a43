/*
 * Checks how the launcher's settings record becomes text, how text or a JSON value becomes a
 * record again, and how a record reaches the disk. The first tests work in memory: a default
 * record against its exact bytes, a round trip, then a table of inputs that either load completely
 * or yield nothing. The file tests each work in a temporary folder of their own and also look at
 * what is left in it after a save that succeeds or fails. The last test feeds JSON values instead
 * of text and compares the wording of each refusal.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/printers.h"
#include "common/temp_dir.h"
#include "platform/fs.h"

namespace {

using core::Config;

// A default record except for its language, so a document that was accepted can be told from a
// refused one, which the tests read as the plain defaults.
Config with_lang(std::string lang) {
  Config c;
  c.lang = std::move(lang);
  return c;
}

// Pins key order, two-space indentation and the lack of a final newline. The same order gives the
// positions in the array form tested below: index 3 is jobs, index 9 is unpack_dir.
TEST(ConfigFile, DefaultRecordHasItsExactSavedForm) {
  const std::string golden =
      "{\n"
      "  \"repo_dir\": \"\",\n"
      "  \"dump_dir\": \"\",\n"
      "  \"game_dir\": \"\",\n"
      "  \"jobs\": 0,\n"
      "  \"minimize_on_play\": false,\n"
      "  \"skip_update_check\": false,\n"
      "  \"runner\": \"\",\n"
      "  \"lang\": \"\",\n"
      "  \"no_streamline\": false,\n"
      "  \"unpack_dir\": \"\"\n"
      "}";
  EXPECT_EQ(core::render_config(Config{}), golden);
}

TEST(ConfigFile, StringsAreEscapedAndRoundTrip) {
  Config c;
  c.repo_dir = "D:\\Games \"x\"";
  c.dump_dir = std::string("a\b\t\n\f\r\x01\x1f/\x7f") + "\xC3\xA9\xE4\xB8\xAD";
  // The largest 32-bit unsigned value; one more, 4294967296, is refused by the loading table
  // below.
  c.jobs = 4294967295u;
  c.no_streamline = true;
  std::string text = core::render_config(c);
  EXPECT_NE(text.find(R"("repo_dir": "D:\\Games \"x\"")"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(R"("dump_dir": "a\b\t\n\f\r\u0001\u001f/)") + "\x7f\xC3\xA9\xE4\xB8\xAD\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"jobs\": 4294967295,"), std::string::npos);
  EXPECT_EQ(core::parse_config(text), c);
}

// One input text with the record it must load as; a default record in `expected` also stands for a
// refused text.
struct LoadCase {
  const char* name;
  std::string text;
  Config expected;
};

// One fault discards the whole document. Many faulty rows therefore carry a valid "lang": "zh"
// beside the fault: a loader that kept the good keys would return "zh" and miss the expected
// defaults.
TEST(ConfigFile, LoadingIsAllOrNothing) {
  Config two;
  two.repo_dir = "r";
  two.dump_dir = "d";
  Config full_array;
  full_array.jobs = 3;
  full_array.minimize_on_play = true;
  full_array.unpack_dir = "u";
  const LoadCase cases[] = {
      {"lang and a nested unknown key", R"({"lang": "zh", "extra": [[1, {"a": null}], "x"]})", with_lang("zh")},
      {"unknown key twice", R"({"x": 1, "x": 2, "lang": "zh"})", with_lang("zh")},
      {"trailing white space", "{\"lang\": \"zh\"} \r\n\t\n", with_lang("zh")},
      {"leading white space", " \n{\"lang\": \"zh\"}", with_lang("zh")},
      {"array of two", R"(["r", "d"])", two},
      {"array of ten", R"(["", "", "", 3, true, false, "", "", false, "u"])", full_array},
      {"empty object", "{}", Config{}},
      {"byte-order mark", "\xEF\xBB\xBF{\"lang\": \"zh\"}", Config{}},
      {"repeated known key", R"({"repo_dir": "a", "lang": "zh", "repo_dir": "b"})", Config{}},
      {"negative jobs", R"({"lang": "zh", "jobs": -1})", Config{}},
      {"jobs as minus zero", R"({"lang": "zh", "jobs": -0})", Config{}},
      {"negative number under an unknown key", R"({"lang": "zh", "x": -5})", with_lang("zh")},
      {"jobs too large", R"({"lang": "zh", "jobs": 4294967296})", Config{}},
      {"jobs with a fraction", R"({"lang": "zh", "jobs": 2.0})", Config{}},
      {"jobs with an exponent", R"({"lang": "zh", "jobs": 1e2})", Config{}},
      {"jobs null", R"({"lang": "zh", "jobs": null})", Config{}},
      {"boolean as a string", R"({"lang": "zh", "no_streamline": "true"})", Config{}},
      {"text as a number", R"({"lang": 5})", Config{}},
      {"known key holding an object", R"({"lang": {}})", Config{}},
      {"eleven elements", R"(["", "", "", 0, false, false, "", "", false, "", ""])", Config{}},
      {"array element of the wrong type", R"(["r", 5])", Config{}},
      {"trailing text", R"({"lang": "zh"} x)", Config{}},
      {"two values", R"({"lang": "zh"} {})", Config{}},
      {"case of a key matters", R"({"Lang": "zh"})", Config{}},
      {"null", "null", Config{}},
      {"number", "42", Config{}},
      {"string", "\"x\"", Config{}},
      {"empty file", "", Config{}},
      {"broken JSON", R"({"lang": "zh")", Config{}},
      {"comment", "{\"lang\": \"zh\"} // note", Config{}},
      {"invalid UTF-8 in a string", "{\"lang\": \"\xFF\"}", Config{}},
      // A folder setting holding a NUL would name a shorter path.
      {"NUL in repo_dir", R"({"lang": "zh", "repo_dir": "/r\u0000/x"})", Config{}},
      {"NUL in dump_dir", R"({"lang": "zh", "dump_dir": "\u0000"})", Config{}},
      {"NUL in game_dir", R"({"lang": "zh", "game_dir": "/g\u0000"})", Config{}},
      {"NUL in unpack_dir", R"(["", "", "", 0, false, false, "", "zh", false, "/victim\u0000/x"])", Config{}},
      {"NUL in a text that is no folder", R"({"lang": "z\u0000h"})", with_lang(std::string("z\0h", 3))},
  };
  for (const auto& c : cases) {
    // A refusal and an accepted all-default document look alike after value_or, so a row expecting
    // Config{} does not show which of the two happened.
    EXPECT_EQ(core::parse_config(c.text).value_or(Config{}), c.expected) << c.name;
  }
  // The case-sensitivity row above only passes because the key is unknown, not a fault.
  EXPECT_TRUE(core::parse_config(R"({"Lang": "zh"})").has_value());
}

TEST(ConfigFile, LoadsAndSavesThroughTheFile) {
  test_support::TempDir dir;
  auto file = dir.path() / "cfg" / "launcher.json";
  // Neither the file nor its folder exists yet: loading gives the defaults, and the save below has
  // to create cfg itself.
  EXPECT_EQ(core::load_config_from(file), Config{});
  Config c = with_lang("de");
  c.game_dir = "/games/qm4";
  ASSERT_TRUE(core::save_config_to(file, c));
  EXPECT_EQ(core::load_config_from(file), c);
  // Exactly one entry, the settings file, so the save left no temporary beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "cfg"), {}), 1);
}

TEST(ConfigFile, SaveNeitherWritesThroughNorKeepsALinkAtTheTemporaryName) {
  test_support::TempDir dir;
  auto file = dir.path() / "launcher.json";
  auto elsewhere = dir.path() / "elsewhere.txt";
  ASSERT_TRUE(platform::write_file_atomic(elsewhere, "untouched"));
  // The link occupies the name the save uses for its temporary. Its target exists and has known
  // content, so a write that followed the link would show up there.
  std::filesystem::create_symlink(elsewhere, dir.path() / "launcher.json.tmp");
  ASSERT_TRUE(core::save_config_to(file, with_lang("de")));
  EXPECT_EQ(platform::read_file(elsewhere).value_or(""), "untouched");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
  EXPECT_EQ(core::load_config_from(file), with_lang("de"));
  // symlink_status does not follow links, so even a dangling link left at this name would count as
  // existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / "launcher.json.tmp")));
}

TEST(ConfigFile, FailedReplaceKeepsTheOldFileAndNoTemporary) {
  test_support::TempDir dir;
  // A folder in the file's place: the rename cannot replace it.
  auto file = dir.path() / "launcher.json";
  std::filesystem::create_directories(file / "inner");
  auto saved = core::save_config_to(file, with_lang("de"));
  ASSERT_FALSE(saved);
  // Only the start is compared, because the system's own reason follows the last colon.
  EXPECT_TRUE(saved.error().starts_with("cannot save launcher settings: cannot replace " + file.string() + ": "))
      << saved.error();
  EXPECT_TRUE(std::filesystem::is_directory(file / "inner"));
  // The one entry is the folder standing at the file's name; the temporary is gone although the
  // replace failed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ConfigFile, SaveRefusesAFolderSettingHoldingANulAndWritesNothing) {
  test_support::TempDir dir;
  auto file = dir.path() / "launcher.json";
  // The explicit length keeps the characters after the NUL; built from the bare literal, the
  // string would end at "/victim" and be an ordinary path.
  const std::string nul_path("/victim\0/anything", 18);
  // Tries each folder setting alone through a pointer to member, so a check that skipped one of
  // the four would be caught. Text such as lang is left out, since loading accepts a NUL there.
  for (std::string Config::*field : {&Config::repo_dir, &Config::dump_dir, &Config::game_dir, &Config::unpack_dir}) {
    Config c;
    c.*field = nul_path;
    auto saved = core::save_config_to(file, c);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "The path holds a NUL character.");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ConfigArgument, ReadsLikeTheFileButExplainsFaults) {
  using json = nlohmann::ordered_json;
  auto lang_only = core::config_from_json(json{{"lang", "fr"}});
  ASSERT_TRUE(lang_only);
  EXPECT_EQ(*lang_only, with_lang("fr"));
  auto array = core::config_from_json(json::array({"r", "d"}));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->dump_dir, "d");

  // The wording separates two faults: "invalid type" for the wrong kind of JSON value, such as "8"
  // or 2.5 for jobs, and "invalid value" for an integer outside 0 to 4294967295, such as -1.
  const std::pair<json, std::string> refused[] = {
      {json{{"jobs", "8"}}, "invalid type: string \"8\", expected u32"},
      {json{{"jobs", -1}}, "invalid value: integer `-1`, expected u32"},
      {json{{"jobs", 4294967296ull}}, "invalid value: integer `4294967296`, expected u32"},
      {json{{"jobs", 2.5}}, "invalid type: floating point `2.5`, expected u32"},
      {json{{"lang", nullptr}}, "invalid type: null, expected a string"},
      {json{{"no_streamline", 1}}, "invalid type: integer `1`, expected a boolean"},
      {json("x"), "invalid type: string \"x\", expected struct Config"},
      {json(nullptr), "invalid type: null, expected struct Config"},
      {json::array({"", "", "", 0, false, false, "", "", false, "", ""}),
       "invalid length 11, expected fewer elements in array"},
  };
  for (const auto& [value, message] : refused) {
    auto read = core::config_from_json(value);
    ASSERT_FALSE(read) << value.dump();
    EXPECT_EQ(read.error(), message);
  }
}

}  // namespace
