// The package reader: every validation text in its order, names, identity.

#include "nup/format.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "nup_fixture.h"
#include "platform/error.h"
#include "platform/path.h"

namespace {

namespace fs = std::filesystem;
using nupgen::Raw;
using test_support::TempDir;

// A small valid package: a base game with one file in exefs and one in romfs.
Raw small_package() {
  return nupgen::build({nupgen::base(nupgen::folder("exefs", {nupgen::node(nupgen::file("main", "code"))}),
                                     nupgen::folder("romfs", {nupgen::node(nupgen::file("data.bin", "data"))}))});
}

// A package without records: a table of contents of 48 bytes plus what a case adds.
Raw empty_toc() {
  Raw r;
  return r;
}

// One package record in a table of contents cut after `length` bytes.
std::string package_cut_at(std::size_t length) {
  Raw r;
  r.packages.push_back({});
  // With offset and size 0 the string table is in bounds whatever the cut, so the reader gets as
  // far as the record. The record starts at byte 48 and its kind is 24 bytes in, at byte 72 of the
  // table of contents: a cut at 72 stops just short of it and a cut at 73 includes it.
  r.strings_offset = 0;
  r.strings_size = 0;
  r.toc = nupgen::toc_bytes(r, {}, {}).substr(0, length);
  return nupgen::to_bytes(r);
}

// bytes is a function so that a package is built only when its test runs. The name becomes part of
// the test's own name, so it must be unique and made of letters, digits and underscores.
struct ReaderCase {
  std::string name;
  std::function<std::string()> bytes;
  std::string expected;  // "" = accepted
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReaderCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

std::string with(std::function<void(Raw&)> change, Raw r = small_package()) {
  change(r);
  return nupgen::to_bytes(r);
}

// The reader stops at the first check that fails, and the table relies on that order: magic,
// features, sizes, string table bounds, then the records with their names. A case with two faults
// expects the text of the earlier check.
std::vector<ReaderCase> reader_cases() {
  const std::string TRUNCATED = "The .nup file is truncated.";
  const std::string INVALID = "The .nup table of contents is invalid.";
  const std::string MISMATCH = "The .nup file is damaged or incomplete (size mismatch).";
  const std::string NAME_OOB = "A name in the .nup is out of bounds.";
  return {
      {"valid", [] { return nupgen::to_bytes(small_package()); }, ""},
      {"valid_data_after_toc", [] { return with([](Raw& r) { r.data_after_toc = true; }); }, ""},
      {"127_bytes", [] { return nupgen::to_bytes(small_package()).substr(0, 127); },
       "This file is too small to be a .nup package."},
      {"empty_file", [] { return std::string(); }, "This file is too small to be a .nup package."},
      {"magic_version_2", [] { return with([](Raw& r) { r.magic = std::string("NUP\x02", 4); }); },
       "This is not a .nup package (wrong header)."},
      {"features_1", [] { return with([](Raw& r) { r.features = 1; }); },
       "This .nup uses features this launcher does not know."},
      // The magic is checked before the features, the features before the sizes.
      {"bad_magic_and_features",
       [] {
         return with([](Raw& r) {
           r.magic = "NUPX";
           r.features = 1;
         });
       },
       "This is not a .nup package (wrong header)."},
      {"features_and_size",
       [] {
         return with([](Raw& r) {
           r.features = 2;
           r.file_size = 1;
         });
       },
       "This .nup uses features this launcher does not know."},
      {"cut_short", [] { return nupgen::to_bytes(small_package()).substr(0, 200); }, MISMATCH},
      {"size_field_smaller", [] { return with([](Raw& r) { r.file_size = 129; }); }, MISMATCH},
      {"toc_offset_plus_length_overflows",
       [] {
         // The offset is 2^64 - 3, so adding 8 wraps to 5, which would look like a place inside
         // the file. A bounds check on the wrapped sum would accept it.
         return with([](Raw& r) {
           r.toc_offset = ~std::uint64_t{0} - 2;
           r.toc_length = 8;
         });
       },
       MISMATCH},
      {"toc_past_end",
       [] {
         return with([](Raw& r) {
           r.toc_offset = 130;
           r.toc_length = 1 << 20;
         });
       },
       MISMATCH},
      {"toc_of_3_bytes", [] { return with([](Raw& r) { r.toc = std::string("TOC", 3); }, empty_toc()); }, INVALID},
      {"toc_magic_wrong", [] { return with([](Raw& r) { r.toc_magic = std::string("TOC\x02", 4); }); }, INVALID},
      {"toc_of_magic_only", [] { return with([](Raw& r) { r.toc = std::string("TOC\x01", 4); }, empty_toc()); },
       TRUNCATED},
      {"toc_without_string_table_size",
       [] { return with([](Raw& r) { r.toc = nupgen::toc_bytes(Raw{}, {}, {}).substr(0, 39); }, empty_toc()); },
       TRUNCATED},
      {"strings_at_50",
       [] {
         return with(
             [](Raw& r) {
               r.strings_offset = 50;
               r.toc_tail = "xx";
             },
             empty_toc());
       },
       INVALID},
      {"strings_at_44", [] { return with([](Raw& r) { r.strings_offset = 44; }, empty_toc()); }, INVALID},
      {"strings_at_48_no_slots", [] { return with([](Raw&) {}, empty_toc()); }, ""},
      {"string_table_one_past", [] { return with([](Raw& r) { r.strings_size = r.strings.size() + 1; }); },
       "The .nup string table is out of bounds."},
      {"string_table_end_saturates",
       [] {
         // 16 plus 2^64 - 1 wraps to 15, which would pass a plain comparison. The end has to count
         // as past the table of contents.
         return with([](Raw& r) {
           r.strings_offset = 16;
           r.strings_size = ~std::uint64_t{0};
         });
       },
       "The .nup string table is out of bounds."},
      // The string table is checked before the records are read.
      {"string_table_before_records",
       [] {
         return with([](Raw& r) {
           r.package_count = 1000;
           r.strings_size = 1 << 30;
         });
       },
       "The .nup string table is out of bounds."},
      {"more_packages_than_fit", [] { return with([](Raw& r) { r.package_count = 1000; }); }, TRUNCATED},
      {"more_folders_than_fit", [] { return with([](Raw& r) { r.folder_count = ~std::uint64_t{0}; }, empty_toc()); },
       TRUNCATED},
      {"more_files_than_fit", [] { return with([](Raw& r) { r.file_count = 1ull << 40; }, empty_toc()); }, TRUNCATED},
      // The kind byte is the last field of a package record that is read.
      {"package_kind_outside", [] { return package_cut_at(72); }, TRUNCATED},
      {"package_kind_inside", [] { return package_cut_at(73); }, INVALID},
      {"folder_name_one_past",
       [] {
         // Offset plus length is one more than the table's size. In the next case the sum equals
         // the size, and that is accepted.
         return with([](Raw& r) {
           r.folders[1].name_offset = static_cast<std::uint32_t>(r.strings.size()) - r.folders[1].name_length + 1;
         });
       },
       NAME_OOB},
      {"folder_name_ends_at_size",
       [] {
         return with([](Raw& r) {
           r.folders[1].name_offset = static_cast<std::uint32_t>(r.strings.size()) - r.folders[1].name_length;
         });
       },
       ""},
      {"folder_name_sum_past_32_bits",
       [] {
         // In 32 bits 0xFFFFFFFF + 2 wraps to 1 and would pass as in bounds. The sum needs 64
         // bits, where it is 0x100000001.
         return with([](Raw& r) {
           r.folders[0].name_offset = 0xFFFFFFFF;
           r.folders[0].name_length = 2;
         });
       },
       NAME_OOB},
      {"file_name_one_past",
       [] { return with([](Raw& r) { r.files[0].name_length = static_cast<std::uint32_t>(r.strings.size()) + 1; }); },
       NAME_OOB},
      // A folder name fails before a truncated file record would.
      {"folder_name_before_file_records",
       [] {
         return with([](Raw& r) {
           r.folders[0].name_length = 1 << 20;
           r.file_count = 1000;
         });
       },
       NAME_OOB},
      {"strings_offset_unaligned_with_records",
       [] {
         // Records take 64, 24 and 80 bytes each after a head of 48. One package, two folders and
         // two files end at 48 + 64 + 48 + 160 = 320, which puts the table at 322, with a gap of
         // two bytes that is refused.
         return with([](Raw& r) {
           r.strings_offset = 48 + 64 * r.packages.size() + 24 * r.folders.size() + 80 * r.files.size() + 2;
           r.toc_tail = "  ";
         });
       },
       INVALID},
      {"strings_inside_records", [] { return with([](Raw& r) { r.strings_offset = 48 + 64 * r.packages.size(); }); },
       INVALID},
  };
}

class ReaderTexts : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTexts, AnswersThePackagesText) {
  TempDir dir;
  auto path = dir.path() / "p.nup";
  nuptest::write_bytes(path, GetParam().bytes());
  auto opened = nup::open_nup(path);
  if (GetParam().expected.empty()) {
    ASSERT_TRUE(opened) << opened.error();
  } else {
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Nup, ReaderTexts, ::testing::ValuesIn(reader_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(NupReader, TocLengthAboveOneGibIsASizeMismatchEvenWhenTheFileIsThatLarge) {
  TempDir dir;
  Raw r = small_package();
  r.toc_offset = 128;
  // 0x40000001 is 1 GiB plus one byte. The size field, the end of the table of contents and the
  // real file size all agree, so only the limit on the length can refuse it. If they differed,
  // another check would give the same text and the test would prove nothing.
  r.toc_length = 0x40000001;
  const std::uint64_t size = 128 + 0x40000001ull;
  r.file_size = size;
  auto path = dir.path() / "big.nup";
  nuptest::write_bytes(path, nupgen::to_bytes(r));
  fs::resize_file(path, size);  // sparse: no disk space taken
  auto opened = nup::open_nup(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "The .nup file is damaged or incomplete (size mismatch).");
}

TEST(NupReader, MissingFileNamesThePathAndTheSystemsText) {
  TempDir dir;
  auto opened = nup::open_nup(dir.path() / "none.nup");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "cannot open " + platform::to_utf8(dir.path() / "none.nup") + ": " + platform::os_error_text(ENOENT));
}

TEST(NupReader, ReadsRecordsNamesSlotsAndIdentity) {
  TempDir dir;
  // The DLC gets no exefs, which must read back as NO_FOLDER. Its romfs is empty, so main is the
  // only file and has index 0.
  Raw r = nupgen::build(
      {nupgen::base(nupgen::folder("exefs", {nupgen::node(nupgen::file("main", "code"))}), nullptr, 0x0100ABCD00010000),
       nupgen::dlc(0x0100ABCD00011001, nullptr, nupgen::folder("romfs"))});
  r.strings += "\xff";  // an invalid byte in the table changes nothing for valid names
  auto path = dir.path() / "p.nup";
  nuptest::write_bytes(path, nupgen::to_bytes(r));
  auto opened = nup::open_nup(path);
  ASSERT_TRUE(opened) << opened.error();
  const nup::NupToc& toc = opened->toc;
  ASSERT_EQ(toc.packages().size(), 2u);
  EXPECT_EQ(toc.packages()[0].title_id, 0x0100ABCD00010000u);
  EXPECT_EQ(toc.packages()[1].kind, 2);
  EXPECT_EQ(toc.packages()[1].exefs, nup::NO_FOLDER);
  EXPECT_EQ(toc.folder_count(), r.folders.size());
  EXPECT_EQ(toc.file_count(), 1u);
  EXPECT_EQ(toc.slot_count(), r.slots.size());
  EXPECT_EQ(toc.folder_name(toc.packages()[0].exefs), "exefs");
  EXPECT_EQ(toc.file_name(0), "main");
  EXPECT_EQ(toc.file(0).unpacked_size, 4u);
  EXPECT_EQ(opened->size, fs::file_size(path));
  // The identity joins the header's id in hex, the file size and a "dlc" mark with colons. The
  // mark comes from the second package, of kind 2.
  EXPECT_EQ(nup::nup_identity_text(opened->header, toc),
            fmt::format("1032547698badcfe0123456789abcdef:{}:dlc", fs::file_size(path)));
}

TEST(NupReader, IdentityHasDlcOnlyWhenSomePackageIsKind2) {
  nup::NupHeader h;
  h.file_size = 42;
  // Builds a table of contents with one package per kind and parses it without a file. The size in
  // the identity therefore comes from the header's field, 42.
  auto toc_with = [](std::vector<std::uint8_t> kinds) {
    Raw r;
    for (auto k : kinds) r.packages.push_back(nupgen::raw_package(k));
    r.folders.push_back({});
    return nup::parse_nup_toc(nupgen::toc_bytes(r, {}, {})).value();
  };
  EXPECT_EQ(nup::nup_identity_text(h, toc_with({0, 3})), "00000000000000000000000000000000:42");
  EXPECT_EQ(nup::nup_identity_text(h, toc_with({0, 2})), "00000000000000000000000000000000:42:dlc");
}

TEST(NupNames, InvalidUtf8BecomesTheReplacementCharacter) {
  // The literal is split because a hex escape takes in each hex digit that follows: "\x28a" would
  // be one escape. The pieces join to 12 bytes: ok at 0, C3 28 at 2, a at 4, E2 82 at 5, b at 7
  // and a four-byte character at 8.
  std::string table =
      "ok\xC3\x28"
      "a\xE2\x82"
      "b\xF0\x9F\x98\x80";
  EXPECT_EQ(nup::nup_name(table, 0, 2).value(), "ok");
  // C3 asks for a continuation byte and 28 is none, so C3 alone is replaced and "(" is kept. In
  // the next check E2 82 is a sequence broken off before b, and its two bytes give one replacement
  // character, not two.
  EXPECT_EQ(nup::nup_name(table, 2, 3).value(), "\xEF\xBF\xBD(a");
  EXPECT_EQ(nup::nup_name(table, 5, 3).value(),
            "\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(nup::nup_name(table, 8, 4).value(), "\xF0\x9F\x98\x80");
  // 8 + 5 = 13 is past the 12 bytes. An empty name at offset 12 is still in bounds, as it ends
  // exactly at the size.
  EXPECT_EQ(nup::nup_name(table, 8, 5).error(), "A name in the .nup is out of bounds.");
  EXPECT_EQ(nup::nup_name(table, 12, 0).value(), "");
}

TEST(NupNames, QuotingTable) {
  struct {
    std::string name, quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"tab\there\nline\r", "\"tab\\there\\nline\\r\""},
      {"bell\x07"
       "del\x7f",
       "\"bell\\u{7}del\\u{7f}\""},
      {"c1\xC2\x85", "\"c1\\u{85}\""},
      {"ü'/:", "\"ü'/:\""},
  };
  for (const auto& c : cases) EXPECT_EQ(nup::quote_nup_name(c.name), c.quoted) << c.name;
}

TEST(NupNames, UnsafeNamesAreRefusedWithTheQuotedName) {
  const std::string PREFIX = "The .nup contains an unsafe file name: ";
  // Refused are the empty name, "." and "..", and names with a slash, backslash, colon or NUL,
  // which could act as something other than one plain file name.
  struct {
    std::string name, shown;
  } unsafe[] = {
      {"..", "\"..\""},
      {".", "\".\""},
      {"", "\"\""},
      {"a/b", "\"a/b\""},
      {"a\\b", "\"a\\\\b\""},
      {"c:", "\"c:\""},
      {std::string("x\0", 2), "\"x\\0\""},
  };
  for (const auto& c : unsafe) {
    auto r = nup::check_nup_file_name(c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), PREFIX + c.shown);
  }
  // Dots matter only when the whole name is "." or "..". A name that passes comes back unchanged.
  for (std::string safe : {"a..b", "...", ".hidden", "x.", "name with spaces", "ü"})
    EXPECT_EQ(nup::check_nup_file_name(safe).value(), safe);
}

}  // namespace
