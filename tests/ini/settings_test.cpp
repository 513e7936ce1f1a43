/*
 * Exercises the ini code from the JSON form of an edit to the bytes left on disk. The edit parser
 * and the window-size rule are checked as plain functions; the other tests lay out vemo.ini and
 * controls.ini in a temporary folder, call read_settings or write_settings, and look at the result
 * and the files. Edits marked "game" go to vemo.ini and those marked "controls" to controls.ini,
 * each list being checked as a whole before the first store. Files are mostly compared byte for
 * byte, which is what shows that comments, spacing and line endings survive an edit.
 */
#include "ini/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/temp_dir.h"
#include "common/write_limit.h"

namespace {

namespace fs = std::filesystem;
using ini::Edit;
using test_support::read_bytes;
using test_support::write_bytes;

// An object is matched by member name, so "value" may come first, while an array is read by
// position as file, section, key, value. Joining the four texts checks every field at once:
// "game", "s", "k", "v" gives "gameskv".
TEST(EditsArgument, ObjectsAndArraysOfFourTexts) {
  auto read = ini::edits_from_json(nlohmann::ordered_json::parse(
      R"([{"value": "v", "key": "k", "section": "s", "file": "game"}, ["controls", "Pad", "layout", "x"]])"));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].file + (*read)[0].section + (*read)[0].key + (*read)[0].value, "gameskv");
  EXPECT_EQ((*read)[1].file + (*read)[1].section + (*read)[1].key + (*read)[1].value, "controlsPadlayoutx");
  // An empty array succeeds and holds no edits, whereas null is refused in the rows below.
  EXPECT_TRUE(ini::edits_from_json(nlohmann::ordered_json::array())->empty());

  struct Row {
    const char* edits;
    const char* reason;
  };
  // The rows run from a wrong outer value, through a missing or non-text member, to arrays that
  // are too short or too long. A number is not turned into text. In the last row the first edit is
  // good and the second is not, and the whole call still fails, so callers never get a partial
  // list.
  for (const Row& r :
       {Row{R"({"file": "game"})", "invalid type: map, expected a sequence"},
        Row{"null", "invalid type: null, expected a sequence"},
        Row{R"([{"file": "game", "section": "s", "key": "k"}])", "missing field `value`"},
        Row{R"([{"file": "game", "section": "s", "key": 1, "value": "v"}])",
            "invalid type: integer `1`, expected a string"},
        Row{R"([["game", "s", "k"]])", "invalid length 3, expected struct Edit with 4 elements"},
        Row{R"([["game", "s", "k", "v", "w"]])", "invalid length 5, expected fewer elements in array"},
        Row{R"([["game", "s", "k", "v"], "game"])", "invalid type: string \"game\", expected struct Edit"}}) {
    SCOPED_TRACE(r.edits);
    auto read = ini::edits_from_json(nlohmann::ordered_json::parse(r.edits));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), r.reason);
  }
}

// Blank space around each number, a capital X, one leading plus and leading zeros are accepted and
// normalised: "+0320x0240" gives "320" and "240". Those are also the smallest sizes allowed, as
// the 319 and 239 rows show. The top is the largest unsigned 32-bit value, 4294967295; one more is
// refused.
TEST(WindowSize, FollowsTheResolution) {
  struct Row {
    std::string resolution, width, height;
  };
  // The last row surrounds the size with a no-break space and an ideographic space in UTF-8, so
  // trimming has to know more than ASCII blanks. Its literal is split because a hex escape takes
  // in every hex digit that follows, and would otherwise swallow "1920".
  for (const Row& r : std::vector<Row>{{"2560x1440", "2560", "1440"},
                                       {" 2560 X 1440 ", "2560", "1440"},
                                       {"+0320x0240", "320", "240"},
                                       {"1920x1080x5", "0", "0"},
                                       {"319x240", "0", "0"},
                                       {"320x239", "0", "0"},
                                       {"300x200", "0", "0"},
                                       {"1920", "0", "0"},
                                       {"abc", "0", "0"},
                                       {"", "0", "0"},
                                       {"x", "0", "0"},
                                       {"-1920x1080", "0", "0"},
                                       {"++1920x1080", "0", "0"},
                                       {"1920x+", "0", "0"},
                                       {"1920.0x1080", "0", "0"},
                                       {"4294967295x4294967295", "4294967295", "4294967295"},
                                       {"4294967296x1080", "0", "0"},
                                       {"\xC2\xA0"
                                        "1920x1080\xE3\x80\x80",
                                        "1920", "1080"}}) {
    SCOPED_TRACE(r.resolution);
    // The pair fails as a whole: "1920x+" has a good width, yet both sides become "0".
    auto [width, height] = ini::window_size_for(r.resolution);
    EXPECT_EQ(width, r.width);
    EXPECT_EQ(height, r.height);
  }
}

using RuntimeSettings = test_support::TempDirTest;

// Holds what a write has to preserve: CRLF endings, whole-line comments in both styles, a comment
// behind a value and a blank line. Tests spell out the edited form of this text, so changing it
// means changing their expected strings too.
const std::string VEMO =
    "; my settings\r\n"
    "[am]\r\n"
    "resolution = 1920x1080 ; output\r\n"
    "\r\n"
    "[gfx]\r\n"
    "window_width = 1920\r\n"
    "window_height = 1080\r\n"
    "# keep this\r\n";
// The counterpart to VEMO, with bare LF endings and no blanks around "=", so a store that forced
// one style on both files would show up.
const std::string CONTROLS = "[pad]\nlayout=xbox\n";

TEST_F(RuntimeSettings, ReadShowsBothFilesFlat) {
  write_bytes(m_dir / "vemo.ini", VEMO);
  // The second argument is only echoed as game_dir; the files are found through the first. The
  // comment behind the resolution is not part of its value, and the dump lists window_height
  // before window_width although the file has them the other way round.
  auto view = ini::read_settings(m_dir, "shown/dir");
  nlohmann::ordered_json j = view;
  EXPECT_EQ(j.dump(), R"({"game_dir":"shown/dir","game_exists":true,"controls_exists":false,)"
                      R"("game":{"am.resolution":"1920x1080","gfx.window_height":"1080","gfx.window_width":"1920"},)"
                      R"("controls":{}})");
  write_bytes(m_dir / "controls.ini", CONTROLS);
  view = ini::read_settings(m_dir, "");
  EXPECT_TRUE(view.controls_exists);
  EXPECT_EQ(view.controls, (ini::FlatIni{{"pad.layout", "xbox"}}));
}

TEST_F(RuntimeSettings, WriteKeepsThePlayersLinesAndFollowsTheResolution) {
  write_bytes(m_dir / "vemo.ini", VEMO);
  write_bytes(m_dir / "controls.ini", CONTROLS);
  // "Pad" has to find the existing [pad], but the file name is matched exactly, so the "Game" edit
  // is dropped and "ignored" appears nowhere. Of two edits to the same key the later wins, leaving
  // a single vsync line. No edit names the window size: 2560 and 1440 are derived from the new
  // resolution.
  std::vector<Edit> edits = {{"controls", "Pad", "layout", "nintendo"},
                             {"game", "am", "resolution", "2560 X 1440"},
                             {"Game", "am", "resolution", "ignored"},
                             {"game", "quorle", "vsync", "fifo"},
                             {"game", "quorle", "vsync", "mailbox"}};
  ASSERT_TRUE(ini::write_settings(m_dir, edits));
  // Only the value is replaced, so "; output" stays behind it. A section that did not exist goes
  // to the end after a blank line, with the CRLF endings of the rest of the file.
  EXPECT_EQ(read_bytes(m_dir / "vemo.ini"),
            "; my settings\r\n"
            "[am]\r\n"
            "resolution = 2560 X 1440 ; output\r\n"
            "\r\n"
            "[gfx]\r\n"
            "window_width = 2560\r\n"
            "window_height = 1440\r\n"
            "# keep this\r\n"
            "\r\n"
            "[quorle]\r\n"
            "vsync = mailbox\r\n");
  EXPECT_EQ(read_bytes(m_dir / "controls.ini"), "[pad]\nlayout=nintendo\n");
}

TEST_F(RuntimeSettings, ResolutionRuleOnlyForTheExactLowerCaseNames) {
  write_bytes(m_dir / "vemo.ini", "[AM]\nresolution=1\n");
  // The edit is stored, but no [gfx] section appears, because the section in the edit is "AM" and
  // not "am".
  ASSERT_TRUE(ini::write_settings(m_dir, {{"game", "AM", "resolution", "2560x1440"}}));
  EXPECT_EQ(read_bytes(m_dir / "vemo.ini"), "[AM]\nresolution=2560x1440\n");
  // The edit's own spelling decides, not the file's: "am" still lands in [AM], but now the window
  // size follows. 300x200 is below the minimum, so both sides become 0. The added lines use LF
  // like the file, and blanks around "=" although the existing line has none.
  ASSERT_TRUE(ini::write_settings(m_dir, {{"game", "am", "resolution", "300x200"}}));
  EXPECT_EQ(read_bytes(m_dir / "vemo.ini"), "[AM]\nresolution=300x200\n\n[gfx]\nwindow_width = 0\nwindow_height = 0\n");
}

TEST_F(RuntimeSettings, MissingVemoStartsWithCrLfAndFinalNewline) {
  ASSERT_TRUE(ini::write_settings(m_dir, {{"game", "gfx", "ui_language", "zh"}}));
  EXPECT_EQ(read_bytes(m_dir / "vemo.ini"), "[gfx]\r\nui_language = zh\r\n");
}

TEST_F(RuntimeSettings, MissingControlsIsNeverCreated) {
  // The controls edit comes first and fails, yet the game edit is still stored. An error from
  // write_settings therefore does not mean that nothing was saved.
  auto result = ini::write_settings(m_dir, {{"controls", "pad", "layout", "x"}, {"game", "gfx", "k", "v"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "controls.ini: does not exist yet. Start the game once so it creates it.");
  EXPECT_EQ(read_bytes(m_dir / "vemo.ini"), "[gfx]\r\nk = v\r\n");
  EXPECT_FALSE(fs::exists(m_dir / "controls.ini"));

  // One that cannot be read is treated the same: the runtime owns it.
  fs::create_directory(m_dir / "controls.ini");
  result = ini::write_settings(m_dir, {{"controls", "pad", "layout", "x"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "controls.ini: does not exist yet. Start the game once so it creates it.");
  EXPECT_TRUE(fs::is_directory(m_dir / "controls.ini"));
}

TEST_F(RuntimeSettings, NoEditsForAFileLeaveItUnread) {
  // A folder in a file's place would fail any read of it.
  fs::create_directory(m_dir / "controls.ini");
  ASSERT_TRUE(ini::write_settings(m_dir, {}));
  // Names that match neither file exactly are ignored and count as success. Had "CONTROLS" been
  // taken for controls.ini, the folder in its place would have made this call fail.
  ASSERT_TRUE(ini::write_settings(m_dir, {{"other", "s", "k", "v"}, {"CONTROLS", "s", "k", "v"}}));
  EXPECT_FALSE(fs::exists(m_dir / "vemo.ini"));
  ASSERT_TRUE(ini::write_settings(m_dir, {{"game", "s", "k", "v"}}));
  EXPECT_TRUE(fs::exists(m_dir / "vemo.ini"));
}

TEST_F(RuntimeSettings, UnreadableVemoIsNeverReplaced) {
  fs::create_directory(m_dir / "vemo.ini");
  write_bytes(m_dir / "controls.ini", CONTROLS);
  // A missing vemo.ini is started anew, but one that exists and cannot be read is an error, since
  // starting over would lose its contents. That error ends the call before the valid controls edit
  // is stored.
  auto result = ini::write_settings(m_dir, {{"game", "gfx", "k", "v"}, {"controls", "pad", "layout", "x"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot read " + (m_dir / "vemo.ini").string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(m_dir / "vemo.ini"));
  EXPECT_EQ(read_bytes(m_dir / "controls.ini"), CONTROLS);
}

TEST_F(RuntimeSettings, BytesThatAreNotUtf8Survive) {
  // A lone 0xE9 byte is é in Latin-1 but not valid UTF-8 in these positions. Decoding the file and
  // encoding it again would alter or reject such lines, so untouched bytes have to pass through as
  // they are.
  const std::string latin1 = "; r\xE9glages\r\n[gfx]\r\nname=caf\xE9\r\nk=1\r\n";
  write_bytes(m_dir / "vemo.ini", latin1);
  ASSERT_TRUE(ini::write_settings(m_dir, {{"game", "gfx", "k", "2"}}));
  EXPECT_EQ(read_bytes(m_dir / "vemo.ini"), "; r\xE9glages\r\n[gfx]\r\nname=caf\xE9\r\nk=2\r\n");
}

TEST_F(RuntimeSettings, NamesThatWouldReadBackAsOthersAreRefusedFirst) {
  write_bytes(m_dir / "vemo.ini", VEMO);
  write_bytes(m_dir / "controls.ini", CONTROLS);
  struct Row {
    Edit bad;
    std::string error;
  };
  // The rows are grouped by rule: forbidden characters, blank edges, then first characters that
  // would make a key look like a header or comment. The edits hold real control characters, but
  // the raw strings hold a backslash and a letter, so the message must show names escaped and stay
  // on one line.
  for (
      const Row& r : std::vector<Row>{
          {{"controls", "pad]x", "k", "v"},
           R"(cannot store "k" in section "pad]x": a section name may not hold a line break or "]")"},
          {{"game", "gfx\r\n[am]", "k", "v"},
           R"(cannot store "k" in section "gfx\r\n[am]": a section name may not hold a line break or "]")"},
          {{"game", "am", "resolution=", "v"},
           R"(cannot store "resolution=" in section "am": a key may not hold a line break or "=")"},
          {{"controls", "pad", "a\nb", "v"},
           R"(cannot store "a\nb" in section "pad": a key may not hold a line break or "=")"},
          {{"game", "", "k", "v"},
           R"(cannot store "k" in section "": a section name may not be empty or begin or end with blank space)"},
          {{"game", " gfx", "k", "v"},
           R"(cannot store "k" in section " gfx": a section name may not be empty or begin or end with blank space)"},
          {{"game", "gfx", " ", "v"},
           R"(cannot store " " in section "gfx": a key may not be empty or begin or end with blank space)"},
          {{"game", "gfx", "window_width\t", "v"},
           R"(cannot store "window_width\t" in section "gfx": a key may not be empty or begin or end with blank space)"},
          {{"game", "gfx", "[am", "v"},
           R"(cannot store "[am" in section "gfx": a key may not begin with "[", "#" or ";")"},
          {{"controls", "pad", "#k", "v"},
           R"(cannot store "#k" in section "pad": a key may not begin with "[", "#" or ";")"},
          {{"controls", "pad", ";k", "v"},
           R"(cannot store ";k" in section "pad": a key may not begin with "[", "#" or ";")"}}) {
    // The good edit comes first: nothing may be written before the check.
    auto result = ini::write_settings(m_dir, {{"game", "gfx", "window_width", "1"}, r.bad});
    // The good edit is for vemo.ini while several bad ones are for controls.ini, so checking each
    // file just before its own store would not be enough to pass.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), r.error);
    EXPECT_EQ(read_bytes(m_dir / "vemo.ini"), VEMO);
    EXPECT_EQ(read_bytes(m_dir / "controls.ini"), CONTROLS);
  }
  // Edits of no file are no-ops, whatever their names.
  EXPECT_TRUE(ini::write_settings(m_dir, {{"neither", "a]\n", "b=\r", "v"}}));
}

TEST_F(RuntimeSettings, LinksAtTheTemporaryNameAreNeverWrittenThrough) {
  write_bytes(m_dir / "vemo.ini", VEMO);
  write_bytes(m_dir / "controls.ini", CONTROLS);
  write_bytes(m_dir / "elsewhere.txt", "untouched");
  // Opening this name for writing would follow the link and put the ini text into elsewhere.txt.
  fs::create_symlink(m_dir / "elsewhere.txt", m_dir / "vemo.ini.tmp");
  fs::create_symlink(m_dir / "elsewhere.txt", m_dir / "controls.ini.tmp");
  ASSERT_TRUE(ini::write_settings(m_dir, {{"game", "gfx", "k", "v"}, {"controls", "pad", "layout", "x"}}));
  EXPECT_EQ(read_bytes(m_dir / "elsewhere.txt"), "untouched");
  for (const char* name : {"vemo.ini", "controls.ini"}) {
    // symlink_status looks at the name itself. Plain status would follow a link and accept it as a
    // regular file, and a plain exists would miss a leftover link whose target is gone.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_dir / name))) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / (std::string(name) + ".tmp")))) << name;
  }
  EXPECT_NE(read_bytes(m_dir / "vemo.ini").find("k = v"), std::string::npos) << read_bytes(m_dir / "vemo.ini");
}

TEST_F(RuntimeSettings, FailedStoreStopsBeforeTheNextFile) {
  write_bytes(m_dir / "controls.ini", CONTROLS);
  // No file may grow, so the store of vemo.ini fails.
  std::optional<test_support::WriteLimit> no_room(std::in_place);
  auto result = ini::write_settings(m_dir, {{"game", "gfx", "k", "v"}, {"controls", "pad", "layout", "x"}});
  // The limit ends here, so that only write_settings runs under it.
  no_room.reset();
  ASSERT_FALSE(result);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the temporary name is left open and cannot be compared.
  EXPECT_EQ(result.error().rfind("cannot write " + (m_dir / "vemo.ini.tmp.").string(), 0), 0u) << result.error();
  EXPECT_EQ(read_bytes(m_dir / "controls.ini"), CONTROLS);
}

}  // namespace
