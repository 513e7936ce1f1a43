/*
 * Checks the INI parser, editor and renderer, mostly through a table of small documents. Each row
 * names one operation, and run() parses the input afresh, applies it and returns text to compare,
 * so rows share no state. Further tests look at what parsing records, edit a realistic file and
 * read awkward values back after setting them. The last ones write real files to a temporary
 * folder, where three readers differ in how they treat broken UTF-8 and missing files.
 */
#include "ini/ini.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/temp_dir.h"
#include "platform/error.h"
#include "platform/path.h"

namespace {

using ini::IniDoc;
using test_support::write_bytes;

// Non-ASCII white space, spelled as UTF-8 bytes.
const std::string NBSP = "\xC2\xA0";
const std::string EM_SPACE = "\xE2\x80\x83";
const std::string IDEO_SPACE = "\xE3\x80\x80";
// U+2028 counts as white space to trim, not as a line end: in the corpus it stands after a value
// and disappears on reading.
const std::string LINE_SEP = "\xE2\x80\xA8";
// Not treated as white space: the parser keeps it as part of the first line, so a header behind it
// is not recognised and a first key includes it.
const std::string BOM = "\xEF\xBB\xBF";

enum class Op { Render, Get, Set, Flatten };

// One row of the table. Fields an operation does not use stay empty, and the helpers below fill
// them in so that rows hold only what matters.
struct Case {
  const char* name;
  std::string input;
  Op op;
  std::string section;
  std::string key;
  std::string value;                    // Set only
  // None is a legitimate result for Get and differs from an empty string: "k =" gives an empty
  // value, a missing key gives none.
  std::optional<std::string> expected;  // Render/Set: bytes; Get: value or none; Flatten: "k=v" lines
};

Case render(const char* name, std::string input, std::string expected) {
  return {name, std::move(input), Op::Render, "", "", "", std::move(expected)};
}
Case get(const char* name, std::string input, std::string section, std::string key,
         std::optional<std::string> expected) {
  return {name, std::move(input), Op::Get, std::move(section), std::move(key), "", std::move(expected)};
}
Case set(const char* name, std::string input, std::string section, std::string key, std::string value,
         std::string expected) {
  return {name, std::move(input), Op::Set, std::move(section), std::move(key), std::move(value), std::move(expected)};
}
Case flatten(const char* name, std::string input, std::string expected) {
  return {name, std::move(input), Op::Flatten, "", "", "", std::move(expected)};
}

// Set is judged by the whole rendered document rather than by the value alone, so a change to
// spacing, comments or other lines fails the row.
std::optional<std::string> run(const Case& c) {
  IniDoc doc = ini::parse_ini(c.input);
  switch (c.op) {
    case Op::Render:
      return ini::render_ini(doc);
    case Op::Get:
      return ini::get_ini_value(doc, c.section, c.key);
    case Op::Set:
      ini::set_ini_value(doc, c.section, c.key, c.value);
      return ini::render_ini(doc);
    case Op::Flatten: {
      std::string out;
      // One "k=v" line per entry, in the order flatten_ini yields them, so the expected text fixes
      // that order as well.
      for (const auto& [name, value] : ini::flatten_ini(doc)) out += name + "=" + value + "\n";
      return out;
    }
  }
  // Not reached for the four operations, which all return above.
  return std::nullopt;
}

// The rows depend on each other's rules. A marker starts a comment only after a space or TAB, so
// "a;b" is a whole value. A marker first after the equals sign belongs to the value, so emptying
// "k = 1 ; c" must write "" in quotes, or "; c" would become the value. Likewise "a"b set to x
// becomes "x"b, because a bare xb would read as one word. A single CRLF makes the whole output
// CRLF.
const std::vector<Case>& corpus() {
  static const std::vector<Case> cases = {
      // Line ends and the final newline.
      render("empty text", "", ""),
      render("one line with LF", "a\n", "a\n"),
      render("CRLF without final newline", "[s]\r\nk=1", "[s]\r\nk=1"),
      render("CRLF with final newline", "[s]\r\nk=1\r\n\r\n", "[s]\r\nk=1\r\n\r\n"),
      render("mixed line ends take CRLF", "[s]\r\nk=1\nj=2\n", "[s]\r\nk=1\r\nj=2\r\n"),
      render("CR at the very end stays", "k=1\r", "k=1\r"),
      render("lone CR inside a LF file stays", "k=a\rb\n", "k=a\rb\n"),
      render("CR before CRLF stays", "k=1\r\r\n", "k=1\r\r\n"),
      render("byte-order mark stays", BOM + "[s]\r\nk=1\r\n", BOM + "[s]\r\nk=1\r\n"),
      render("invalid UTF-8 bytes stay", "; caf\xE9\n[s]\nk=\xFF\xFE\n", "; caf\xE9\n[s]\nk=\xFF\xFE\n"),

      // Reading values.
      get("inline comment after a space", "[s]\nk = v ; note", "s", "k", "v"),
      get("inline comment after a TAB", "[s]\nk = v\t# note", "s", "k", "v"),
      get("semicolon without blank before", "[s]\nk = a;b", "s", "k", "a;b"),
      get("quoted value with comment marker", "[s]\nk = \"x ; y\" ; note", "s", "k", "x ; y"),
      get("quoted value keeps inner spaces", "[s]\nk = \"  x  \"", "s", "k", "  x  "),
      get("text after closing quote is dropped", "[s]\nk = \"a\"b", "s", "k", "a"),
      get("unclosed quote is kept", "[s]\nk = \"open ; note", "s", "k", "\"open"),
      get("single quote character", "[s]\nk = \"", "s", "k", "\""),
      get("empty quotes", "[s]\nk = \"\" ; note", "s", "k", ""),
      get("nothing after equals", "[s]\nk =", "s", "k", ""),
      get("comment marker right after equals", "[s]\nk = ;x", "s", "k", ";x"),
      get("second equals is in the value", "[s]\nk = a=b", "s", "k", "a=b"),
      get("spaces and TABs around", "[s]\n\t k\t=\t v \t", "s", "k", "v"),
      get("missing key", "[s]\nk=1", "s", "j", std::nullopt),
      get("missing section", "[s]\nk=1", "t", "k", std::nullopt),
      get("last duplicate wins", "[s]\nk=1\nk=2\n", "s", "k", "2"),
      get("duplicate across blocks", "[s]\nk=1\n[t]\nk=3\n[S]\nk=2\n", "s", "k", "2"),
      get("any ASCII case", "[Gfx]\nWindow_Width=3", "GFX", "WINDOW_width", "3"),
      get("header with spaces and comment", "[  Gfx  ] ; video\nk=1", "gfx", "k", "1"),
      get("key above the first header", "k=1\n[s]\nj=2", "", "k", "1"),
      get("empty header joins the unnamed section", "[s]\nj=2\n[ ]\nk=1", "", "k", "1"),
      get("arguments are not trimmed", "[s]\nk=1", " s", "k", std::nullopt),
      get("comment lines are not keys", "[s]\n# k=1\n ; k=2\nk=3", "s", "k", "3"),
      get("only the commented key", "[s]\n# k=1", "s", "k", std::nullopt),
      get("bracket line without closing is skipped", "[s]\n[broken = 1\nk=1", "s", "k", "1"),
      get("byte-order mark hides the header", BOM + "[s]\nk=1", "s", "k", std::nullopt),
      get("byte-order mark joins the first key", BOM + "k=1", "", BOM + "k", "1"),
      get("non-ASCII white space is trimmed",
          "[" + IDEO_SPACE + "s" + NBSP + "]\n" + EM_SPACE + "k" + NBSP + "=" + NBSP + "v" + LINE_SEP, "s", "k", "v"),
      get("non-ASCII white space is no comment blank", "[s]\nk = v" + NBSP + "; note", "s", "k", "v" + NBSP + "; note"),
      get("CRLF lines", "[s]\r\nk = v\r\n", "s", "k", "v"),

      // Setting values in place.
      set("keeps comment and its spaces", "[s]\r\nk = 1   ; note\r\n", "s", "k", "2", "[s]\r\nk = 2   ; note\r\n"),
      set("keeps missing spaces", "[s]\nk=1\n", "s", "k", "2", "[s]\nk=2\n"),
      set("keeps trailing spaces", "[s]\nk =\t1  \n", "s", "k", "2", "[s]\nk =\t2  \n"),
      set("keeps the key's spelling", "[S]\nWidth = 1\n", "s", "WIDTH", "2", "[S]\nWidth = 2\n"),
      set("replaces a quoted value", "[s]\nk = \"a b\" ; c\n", "s", "k", "z", "[s]\nk = z ; c\n"),
      set("rewrites the last duplicate only", "[s]\nk=1\nk=1\n", "s", "k", "2", "[s]\nk=1\nk=2\n"),
      set("mixed line ends come back CRLF", "[s]\r\nk=1\nj=2", "s", "j", "3", "[s]\r\nk=1\r\nj=3"),
      set("non-ASCII space after equals stays", "[s]\nk=" + NBSP + "1\n", "s", "k", "2", "[s]\nk=" + NBSP + "2\n"),
      set("empty value before a comment is quoted", "[s]\nk = 1 ; c\n", "s", "k", "", "[s]\nk = \"\" ; c\n"),
      set("empty value without comment stays bare", "[s]\nk = 1  \n", "s", "k", "", "[s]\nk =   \n"),
      set("value after a text-after-quote tail is quoted", "[s]\nk = \"a\"b\n", "s", "k", "x", "[s]\nk = \"x\"b\n"),

      // Quoting and line breaks.
      set("leading space is quoted", "[s]\nk=1", "s", "k", " x", "[s]\nk=\" x\""),
      set("trailing space is quoted", "[s]\nk=1", "s", "k", "x ", "[s]\nk=\"x \""),
      set("non-ASCII edge space is quoted", "[s]\nk=1", "s", "k", NBSP + "x", "[s]\nk=\"" + NBSP + "x\""),
      set("space before semicolon is quoted", "[s]\nk=1", "s", "k", "a ;b", "[s]\nk=\"a ;b\""),
      set("TAB before hash is quoted", "[s]\nk=1", "s", "k", "a\t#b", "[s]\nk=\"a\t#b\""),
      set("semicolon without blank stays bare", "[s]\nk=1", "s", "k", "a;b", "[s]\nk=a;b"),
      set("needs quotes but holds a quote: bare", "[s]\nk=1", "s", "k", "\"q\" ;x", "[s]\nk=\"q\" ;x"),
      set("line breaks are removed", "[s]\nk=1\n", "s", "k", "two\r\nlines\n", "[s]\nk=twolines\n"),

      // Inserting keys and sections.
      set("empty document", "", "s", "k", "v", "[s]\nk = v"),
      set("after the last non-blank line of the section", "[a]\r\nx=1\r\n; end of a\r\n\r\n[b]\r\ny=2\r\n", "A",
          "New_Key", "3", "[a]\r\nx=1\r\n; end of a\r\nNew_Key = 3\r\n\r\n[b]\r\ny=2\r\n"),
      set("end of the last block of the section", "[a]\nx=1\n[b]\ny=2\n[A]\nw=3\n\n", "a", "z", "4",
          "[a]\nx=1\n[b]\ny=2\n[A]\nw=3\nz = 4\n\n"),
      set("directly under a header with only blanks", "[a]\n\n\n[b]\n", "a", "z", "1", "[a]\nz = 1\n\n\n[b]\n"),
      set("new section after an empty line", "[a]\nx=1\n", "Gfx", "k", "v", "[a]\nx=1\n\n[Gfx]\nk = v\n"),
      set("new section after a blank last line", "[a]\nx=1\n\n", "b", "k", "v", "[a]\nx=1\n\n[b]\nk = v\n"),
      set("new section keeps CRLF", "[a]\r\nx=1", "b", "k", "v", "[a]\r\nx=1\r\n\r\n[b]\r\nk = v"),
      set("new key in the unnamed section", "k=1\n[]\nj=2\n", "", "m", "3", "k=1\n[]\nj=2\nm = 3\n"),
      set("new key quoted when it needs it", "[a]\n", "a", "k", "x ", "[a]\nk = \"x \"\n"),
      set("byte-order mark: header not seen, section appended", BOM + "[s]\nk=1\n", "s", "k", "2",
          BOM + "[s]\nk=1\n\n[s]\nk = 2\n"),

      // Flattening.
      flatten("named sections only, later line wins",
              "top=1\n[S]\nA=1\n; a=0\na=2\n[]\nz=9\n[t] ; c\nB = \"x\" ; c\n[s]\nc=\n", "s.a=2\ns.c=\nt.b=x\n"),
      flatten("nothing without key lines", "; only comments\n\n[s]\n", ""),
  };
  return cases;
}

TEST(IniDocument, Corpus) {
  for (const Case& c : corpus()) {
    // Puts the row's name into a failure message. The check below is not fatal, so one bad row
    // does not hide the others.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.expected);
  }
}

// A final line end closes the last line and does not open another: "\n" is one empty line with the
// flag set, "a\nb" is two lines without it.
TEST(IniDocument, ParseRecordsStyleAndFinalNewline) {
  struct Parsed {
    std::string input;
    std::size_t lines;
    // The line end used for the whole document when it is written. It is LF if there is none to go
    // by, and CRLF as soon as one line has it, as in "a\nb\r\n".
    std::string newline;
    bool trailing;
  };
  // In the last row the lone CR is no line end: it stays in the line's text, and the style remains
  // LF.
  for (const Parsed& p : std::vector<Parsed>{{"", 0, "\n", false},
                                             {"\n", 1, "\n", true},
                                             {"a\nb", 2, "\n", false},
                                             {"a\nb\r\n", 2, "\r\n", true},
                                             {"a\r", 1, "\n", false}}) {
    SCOPED_TRACE(p.input);
    IniDoc doc = ini::parse_ini(p.input);
    EXPECT_EQ(doc.lines.size(), p.lines);
    EXPECT_EQ(doc.newline, p.newline);
    EXPECT_EQ(doc.trailing_newline, p.trailing);
  }
}

// A file as a player keeps it: comments everywhere, odd spacing, quotes,
// duplicates, capitals and CR LF ends.
const std::string REAL_VEMO =
    "; Runtime settings. Lines starting with ; or # are comments.\r\n"
    "# Edited by hand on 2024-05-01\r\n"
    "\r\n"
    "[General]\r\n"
    "log_path = \"C:\\Games\\logs ; old\"   ; quoted because of the semicolon\r\n"
    "LogLevel=info\r\n"
    "\r\n"
    "[gfx]   ; video\r\n"
    "window_width  =  1920\r\n"
    "window_height\t=\t1080\t# kept in sync with am.resolution\r\n"
    "ui_language = auto\r\n"
    "\r\n"
    "[am]\r\n"
    "resolution = 1920x1080 ; output\r\n"
    "op_mode = docked\r\n"
    "resolution = 1280x720\r\n"
    "\r\n"
    "[ Audio ]\r\n"
    "device =\r\n"
    "latency_ms = 40 ;\r\n"
    "; channels = 6\r\n"
    "\r\n"
    "[mods]\r\n"
    "order = a;b;c\r\n"
    "disabled = \r\n";

TEST(IniDocument, RealFileRoundTripsAndEditsTouchOnlyTheirLines) {
  IniDoc doc = ini::parse_ini(REAL_VEMO);
  EXPECT_EQ(ini::render_ini(doc), REAL_VEMO);
  // The quotes protect the " ;" inside the value, and backslashes are plain characters, not
  // escapes.
  EXPECT_EQ(ini::get_ini_value(doc, "general", "log_path"), "C:\\Games\\logs ; old");
  // The section sets resolution twice, and the later line counts.
  EXPECT_EQ(ini::get_ini_value(doc, "am", "resolution"), "1280x720");
  // The line ends in " ;", a comment without text, which is cut off together with the space before
  // it.
  EXPECT_EQ(ini::get_ini_value(doc, "audio", "latency_ms"), "40");

  ini::set_ini_value(doc, "gfx", "window_height", "1440");
  ini::set_ini_value(doc, "am", "resolution", "2560x1440");
  // The section has channels only in a comment, so this adds a line instead of editing one. It
  // goes below that comment, the last line of the section that is not blank, and above the empty
  // line.
  ini::set_ini_value(doc, "audio", "channels", "2");
  // No such section exists, so it is appended at the end, set off by an empty line.
  ini::set_ini_value(doc, "quorle", "vsync", "mailbox");
  std::string expected = REAL_VEMO;
  // Changes the first match only, so `from` must be long enough to hit the intended line:
  // "resolution = 1280x720" leaves the earlier 1920x1080 line alone. The assertion catches a text
  // that is not found, but it leaves only the lambda.
  auto replace = [&](const std::string& from, const std::string& to) {
    auto at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("window_height\t=\t1080\t#", "window_height\t=\t1440\t#");
  replace("resolution = 1280x720", "resolution = 2560x1440");
  replace("; channels = 6\r\n", "; channels = 6\r\nchannels = 2\r\n");
  // The file already ends in CRLF, so the first \r\n here is the empty line. The added lines keep
  // the CRLF style and the final line end.
  expected += "\r\n[quorle]\r\nvsync = mailbox\r\n";
  EXPECT_EQ(ini::render_ini(doc), expected);
}

// Tries eleven values in each of four documents, 44 pairs. Left out are values that cannot come
// back unchanged: line breaks are removed, and text that needs quotes but holds one is written
// bare, so "q" ;x would read back as q.
TEST(IniDocument, ValuesReadBackAsSet) {
  const std::vector<std::string> values = {"",      "plain", " lead", "trail\t",         "a ;b",
                                           "a\t#b", "a;b",   "#x",    NBSP + "x" + NBSP, "C:\\path with spaces\\",
                                           "x=y"};
  // These lead to different ways of writing: a new section, a value before a comment, a value
  // before text that follows a closing quote, and a value before trailing spaces.
  const std::vector<std::string> documents = {"", "[s]\nk = 1 ; note\n", "[s]\nk=\"a\"tail\n", "[s]\nk=1  \n"};
  for (const auto& text : documents) {
    for (const auto& value : values) {
      SCOPED_TRACE(text + " <- " + value);
      IniDoc doc = ini::parse_ini(text);
      ini::set_ini_value(doc, "s", "k", value);
      EXPECT_EQ(ini::get_ini_value(doc, "s", "k"), value);
      // Also reads the value from the rendered text, because the edited document could give the
      // right answer in memory and still write a line that parses differently.
      EXPECT_EQ(ini::get_ini_value(ini::parse_ini(ini::render_ini(doc)), "s", "k"), value);
    }
  }
}

using IniFiles = test_support::TempDirTest;

// The byte E9 alone is not valid UTF-8. The lossy reader puts U+FFFD (EF BF BD) in its place and
// carries on.
TEST_F(IniFiles, LossyReaderAcceptsBrokenUtf8StrictReaderDoesNot) {
  write_bytes(m_dir / "vemo.ini", "[gfx]\nui_language = zh\nname = caf\xE9\n");
  auto doc = ini::read_ini_file(m_dir / "vemo.ini");
  ASSERT_TRUE(doc);
  EXPECT_EQ(ini::get_ini_value(*doc, "gfx", "name"), "caf\xEF\xBF\xBD");
  // The ui_language line itself is valid, but one bad byte elsewhere makes this reader give up the
  // whole file. It takes the folder and finds vemo.ini in it.
  EXPECT_EQ(ini::read_runtime_setting(m_dir, "gfx", "ui_language"), std::nullopt);

  write_bytes(m_dir / "vemo.ini", "[gfx]\nui_language = \" zh \"\nblank =   \nempty = \"\"\n");
  // Here the spaces inside the quotes are trimmed as well, whereas get_ini_value keeps them. A
  // value with nothing left, quoted or not, counts as not set.
  EXPECT_EQ(ini::read_runtime_setting(m_dir, "gfx", "ui_language"), "zh");
  EXPECT_EQ(ini::read_runtime_setting(m_dir, "gfx", "blank"), std::nullopt);
  EXPECT_EQ(ini::read_runtime_setting(m_dir, "gfx", "empty"), std::nullopt);
  EXPECT_EQ(ini::read_runtime_setting(m_dir, "gfx", "missing"), std::nullopt);

  // A missing file gives none rather than an error, and so does a missing folder.
  EXPECT_EQ(ini::read_ini_file(m_dir / "nothing.ini"), std::nullopt);
  EXPECT_EQ(ini::read_runtime_setting(m_dir / "nothing", "gfx", "ui_language"), std::nullopt);
}

// The result has two levels: the outer one fails if the file could not be read, the inner one is
// empty if there is no file. An editor needs the difference, since a missing file may be started
// afresh but an unreadable one must not be overwritten.
TEST_F(IniFiles, ReaderForEditingKeepsBytesAndTellsMissingFromUnreadable) {
  const std::string bytes = "; caf\xE9\r\n[s]\r\nk=1\r\n";
  write_bytes(m_dir / "vemo.ini", bytes);
  auto read = ini::read_ini_for_edit(m_dir / "vemo.ini");
  ASSERT_TRUE(read && *read);
  // The lone E9 byte comes back as it was. The lossy reader would have replaced it, and saving
  // would then have changed a comment nobody edited.
  EXPECT_EQ(ini::render_ini(**read), bytes);

  auto missing = ini::read_ini_for_edit(m_dir / "missing.ini");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // A folder under the file's name exists but cannot be read as a file, which gives a read error
  // without relying on permissions.
  std::filesystem::create_directory(m_dir / "folder.ini");
  auto unreadable = ini::read_ini_for_edit(m_dir / "folder.ini");
  ASSERT_FALSE(unreadable);
#ifdef _WIN32
  // Windows refuses to open a folder as a file: ERROR_ACCESS_DENIED.
  const std::string reason = platform::system_error_text(5);
#else
  // On Linux a folder can be opened for reading, and it is the read that fails, with EISDIR,
  // number 21.
  const std::string reason = "Is a directory (os error 21)";
#endif
  EXPECT_EQ(unreadable.error(), "cannot read " + platform::to_utf8(m_dir / "folder.ini") + ": " + reason);
}

}  // namespace
