/*
 * Checks how language packs, JSON files in one folder, are read singly and listed together. Tests
 * write packs, call read_locale for one code or list_locales for the folder, and compare the
 * result or the error text. A pack that read_locale would refuse does not stop a listing: it is
 * left out and reported through the log callback, which the fixture gathers in lines.
 */
#include "locales/locales.h"

#include <gtest/gtest.h>

#include <cerrno>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/layout_fixture.h"
#include "common/temp_dir.h"
#include "platform/error.h"

namespace {

namespace fs = std::filesystem;
using test_support::write_text;

class LocalesTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, and dir is built from tmp, so tmp has
  // to stay above it.
  test_support::TempDir tmp;
  fs::path dir = tmp.path() / "locales";
  std::vector<std::string> lines;
  locales::LocaleLog log = [this](const std::string& line) { lines.push_back(line); };

  void pack(const std::string& name, const std::string& text) { write_text(dir / name, text); }
  // Joins entries in list order, such as "B=Bee;a=a;", so one comparison covers codes, names and
  // sorting.
  std::string codes(const std::vector<locales::LocaleInfo>& list) {
    std::string out;
    for (const auto& l : list) out += l.code + "=" + l.name + ";";
    return out;
  }
};

TEST_F(LocalesTest, ReadsPacksByTheirRules) {
  // The number under "n" is dropped without failing the pack. With no code given the file name
  // supplies it, and with no name the code does; the strings come out sorted by key.
  pack("de.json", R"({"strings": {"b": "B", "a": "A", "n": 5}})");
  pack("fr.json",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       R"({"code": "FR", "name": 7, "strings": {"k": "one", "k": "two"}})");
  // The code inside differs from the file name only in case, which is accepted.
  pack("pt-BR.json", R"({"code": "pt-br", "name": "Português", "strings": {"x": "y"}})");
  pack("zh_TW.json", R"({"strings": {"x": "y"}})");

  auto de = locales::read_locale(dir, "de");
  ASSERT_TRUE(de) << de.error();
  EXPECT_EQ(nlohmann::ordered_json(*de).dump(), R"({"code":"de","name":"de","strings":{"a":"A","b":"B"}})");

  // Any number of byte-order marks; a later key wins; a name that is no text falls back to the code.
  auto fr = locales::read_locale(dir, "fr");
  ASSERT_TRUE(fr) << fr.error();
  EXPECT_EQ(nlohmann::ordered_json(*fr).dump(), R"({"code":"FR","name":"FR","strings":{"k":"two"}})");

  EXPECT_EQ(locales::read_locale(dir, "pt-BR")->name, "Português");
  EXPECT_EQ(locales::read_locale(dir, "zh_TW")->code, "zh_TW");
}

TEST_F(LocalesTest, AListedCodeIsReadFromTheFileItWasListedFrom) {
  pack("de.json", R"({"code": "DE", "strings": {"a": "A"}})");
  auto list = locales::list_locales(dir, [](const std::string&) {});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].code, "DE");
  // "DE" comes from inside the pack, while the file is de.json. Where file names are
  // case-sensitive, simply adding ".json" to the code would find nothing, so a listed language
  // could not be opened.
  auto de = locales::read_locale(dir, "DE");
  ASSERT_TRUE(de) << de.error();
  EXPECT_EQ(de->code, "DE");
  EXPECT_EQ(de->strings.at("a"), "A");
}

TEST_F(LocalesTest, RefusesBadPacks) {
  // The code inside must agree with the file name. The other rows all end as "no strings": the
  // member is absent, is not an object, or has nothing left once values that are not text are
  // dropped, as with {"a": 1}.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"code": "de-AT", "strings": {"a": "b"}})", R"(code "de-AT" does not match the file name "de.json")"},
      {R"({"strings": {"a": 1}})", "no strings"},
      {R"({"strings": ["a"]})", "no strings"},
      {R"(["a"])", "no strings"},
      {R"({})", "no strings"},
  };
  for (const auto& [text, error] : cases) {
    pack("de.json", text);
    auto read = locales::read_locale(dir, "de");
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error);
  }
  pack("de.json", "{nope");
  EXPECT_TRUE(locales::read_locale(dir, "de").error().starts_with("not JSON: "))
      << locales::read_locale(dir, "de").error();
  // A complete object followed by more text is refused too, so the parser has to reach the end of
  // the file.
  pack("de.json", "{\"strings\": {\"a\": \"b\"}} x");
  EXPECT_TRUE(locales::read_locale(dir, "de").error().starts_with("not JSON: "));
  EXPECT_EQ(locales::read_locale(dir, "xx").error(), platform::os_error_text(ENOENT));
  // The byte 0xFF never occurs in UTF-8. It gets its own message instead of "not JSON: ".
  pack("bad.json", "{\"strings\": {\"a\": \"\xFF\"}}");
  EXPECT_EQ(locales::read_locale(dir, "bad").error(), "stream did not contain valid UTF-8");
}

TEST_F(LocalesTest, UnsafeCodesAreRefusedBeforeAnyFileIsRead) {
  // Files that a bad code could otherwise reach.
  write_text(tmp.path() / "secret.json", R"({"strings": {"a": "b"}})");
  // Both files are valid packs, so a code that slipped past the check would read successfully and
  // fail the test.
  pack("a.b.json", R"({"strings": {"a": "b"}})");
  for (const char* code : {"", "../secret", "a.b", "a/b", "de ", "d\xC3\xA9"}) {
    auto read = locales::read_locale(dir, code);
    ASSERT_FALSE(read) << code;
    EXPECT_EQ(read.error(), std::string("not a language code: ") + code);
  }
}

TEST_F(LocalesTest, ListingSkipsLogsSortsAndDropsRepeats) {
#ifdef _WIN32
  GTEST_SKIP() << "file names that differ only in case, a FIFO and Linux's error text are Linux's own";
#else
  // Files that are no packs by name leave no log line: en.ini, it.Json, whose extension is not
  // lower case, and the template in either spelling. Only names that qualify and then fail to read
  // are logged.
  pack("de.json", R"({"strings": {"a": "b"}})");
  pack("B.json", R"({"name": "Bee", "strings": {"a": "b"}})");
  pack("a.json", R"({"strings": {"a": "b"}})");
  pack("broken.json", "{");
  pack("Template.JSON", R"({"strings": {"a": "b"}})");
  pack("TEMPLATE.json", R"({"strings": {"a": "b"}})");
  pack("it.Json", R"({"strings": {"a": "b"}})");
  pack("en.ini", "x");
  // Both files claim X-DUP, and only one entry may remain. The second has a name of its own so
  // that the result shows which one was kept.
  pack("x-dup.json", R"({"code": "X-DUP", "strings": {"a": "b"}})");
  pack("X-DUP.json", R"({"code": "X-DUP", "name": "second", "strings": {"a": "b"}})");
  fs::create_directories(dir / "folder.json");
  // Opening a FIFO for reading normally blocks until a writer appears, so the listing has to check
  // the file type first or this test would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);

  auto list = locales::list_locales(dir, log);
  // Sorting is by byte value, which puts capitals first: B and X-DUP come before a and de.
  EXPECT_EQ(codes(list), "B=Bee;X-DUP=second;a=a;de=de;");
  // The lines are expected in file-name order, although a directory is iterated in no particular
  // order.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("[locale] skipping " + (dir / "broken.json").string() + ": not JSON: ")) << lines[0];
  EXPECT_EQ(lines[1], "[locale] skipping " + (dir / "folder.json").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(lines[2], "[locale] skipping " + (dir / "pipe.json").string() + ": not a file");
  EXPECT_EQ(nlohmann::ordered_json(list).dump(), R"([{"code":"B","name":"Bee"},{"code":"X-DUP","name":"second"},)"
                                                 R"({"code":"a","name":"a"},{"code":"de","name":"de"}])");
#endif
}

// No pack is written here, so the folder was never made. That counts as having no languages, and
// is not logged as a failure.
TEST_F(LocalesTest, MissingFolderListsNothing) {
  EXPECT_TRUE(locales::list_locales(dir, log).empty());
  EXPECT_TRUE(lines.empty());
}

}  // namespace
