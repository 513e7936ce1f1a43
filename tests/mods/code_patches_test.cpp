// The pure readers of module headers, IPS and IPS32 patches, text patches and
// cheats, the module match and the rebuild decision.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mods/cheats.h"
#include "mods/encoders.h"
#include "mods/module_ids.h"
#include "mods/patches.h"
#include "mods/rebuild.h"
#include "platform/digest.h"

namespace {

using mods::CodePatch;
using mods::ModuleIds;
using mods::ModulePatch;
using namespace mods_test;

// Forty digits "a" and then zeros: a 44-digit id of main has only zeros left to match. sdk's id
// below goes on with other digits after its first 40, so the two ids tell the zeros rule from the
// 40-digit rule.
const std::string MAIN_ID = std::string(40, 'a') + std::string(24, '0');
const std::string SDK_ID = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Only the ids matter to the tests that call this. The cheat tests pass their text end as an
// argument and do not read the value set here.
ModuleIds ids_with(std::map<std::string, std::string> build_ids) {
  ModuleIds ids;
  ids.build_ids = std::move(build_ids);
  ids.main_text_end = 0x10000;
  return ids;
}

TEST(ModuleHeader, ReadsTheIdAtFortyHexAndTheTextEnd) {
  std::string id_bytes;
  // The bytes are 1, 8, 15 and so on up to 218 (0xDA), all different, so an id read from a shifted
  // place or in another order shows. Those from 0x80 up would also show a sign extension in the
  // hexadecimal text.
  for (int i = 0; i < 32; ++i) id_bytes.push_back(static_cast<char>(i * 7 + 1));
  // The text end is offset plus size: 0x100 + 0xFFFFFFFF is 0x1000000FF, where a 32-bit sum would
  // leave 0xFF.
  auto header = mods::read_module_header(module_header(id_bytes, 0x100, 0xFFFFFFFF));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->build_id, "01080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3da");
  // Computed in 64 bits: no wrap.
  EXPECT_EQ(header->text_end, 0x1000000FFull);

  // The id takes the bytes 0x40 to 0x5F, so 96 bytes (0x60) are the shortest header that holds it
  // whole; at 95 its last byte is missing and the read is refused.
  EXPECT_FALSE(mods::read_module_header(module_header(id_bytes, 0, 0, "NSO1")));
  EXPECT_FALSE(mods::read_module_header(module_header(id_bytes, 0, 0).substr(0, 95)));
  EXPECT_TRUE(mods::read_module_header(module_header(id_bytes, 0, 0).substr(0, 96)));
}

TEST(Ips, ValidityRules) {
  // Encoded as "PATCH", the offset 00 00 10, the size 00 02, the two data bytes and "EOF". The
  // case that cuts at 5 + 3 + 2 + 1 bytes therefore keeps one data byte of two.
  const std::vector<IpsRecord> one{{0x10, "\x01\x02"}};
  // Empty data makes the encoder write size 0, which marks a run: the length 300 follows as 01 2C
  // and then the one byte to repeat. The truncated case ends inside those three bytes.
  const std::vector<IpsRecord> run{{0x20, "", 300, '\xCC'}};
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"normal record", ips(one), true},
      {"run record", ips(run), true},
      {"IPS32 normal and run", ips32({{0x12345678, "abc"}, {0x10, "", 4, 'x'}}), true},
      {"only header and end mark", std::string("PATCH") + "EOF", false},
      {"IPS32 header and end mark", std::string("IPS32") + "EEOF", false},
      {"bytes after the end mark are ignored", ips(one) + "garbage", true},
      {"last record runs past the end", ips(one).substr(0, 5 + 3 + 2 + 1), false},
      {"no end mark", ips(one).substr(0, ips(one).size() - 3), false},
      {"truncated run record", ips(run).substr(0, 5 + 3 + 2 + 2), false},
      {"offset without a size", std::string("PATCH") + "\x00\x00\x01" + "E", false},
      {"unknown header", std::string("PATCX") + "\x00\x00\x10\x00\x01\xAA" + "EOF", false},
      {"fewer than 8 bytes", "PATCHEO", false},
      {"IPS32 with the IPS end mark", ips32({{1, "a"}}, "EOF"), false},
  };
  // Each case is judged three ways: in one call, in two pieces at each possible cut, and byte by
  // byte. The loop over cuts includes 0 and the full size, so an empty first or last piece is fed
  // too.
  for (const Case& c : cases) {
    EXPECT_EQ(mods::is_valid_ips(c.bytes), c.valid) << c.what;
    // A file is checked a buffer at a time: a cut anywhere, even one byte a
    // piece, decides the same.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      // The check carries its state from one feed to the next, so each cut needs a new one.
      mods::IpsCheck check;
      check.feed(std::string_view(c.bytes).substr(0, cut));
      check.feed(std::string_view(c.bytes).substr(cut));
      EXPECT_EQ(check.valid(), c.valid) << c.what << ", cut at " << cut;
    }
    mods::IpsCheck bytewise;
    // The view points at the loop's own variable, which changes with the next byte. The check has
    // to keep what it needs from a piece by itself and not the view.
    for (char b : c.bytes) bytewise.feed(std::string_view(&b, 1));
    EXPECT_EQ(bytewise.valid(), c.valid) << c.what << ", a byte at a time";
  }
}

// An id comes back only when a valid id line was seen and at least one line of two tokens stands
// where patches are enabled. The cases take away one of these conditions at a time.
TEST(TextPatch, DirectivesCommentsAndQuotes) {
  // Capitals, because the reader hands the digits back as they are written and does not lower
  // them. The cases also show the shortest valid id: 15 digits are ignored and 16 are taken.
  const std::string id = "0123456789ABCDEF0123";
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> build_id;
  } cases[] = {
      {"enabled, one line", "@nsobid-" + id + "\n@enabled\n00001000 1F2003D5\n", id},
      {"no enabled", "@nsobid-" + id + "\n00001000 1F2003D5\n", std::nullopt},
      {"stop ends it", "@nsobid-" + id + "\r\n@enabled\r\n0010 00\r\n@stop\r\n", id},
      {"lines after stop are not read", "@nsobid-" + id + "\n@stop\n@enabled\n0010 00\n", std::nullopt},
      {"disabled stops counting", "@NSOBID-" + id + "\n@enabled\n@disabled\n0010 00\n", std::nullopt},
      {"one token is no line", "@nsobid-" + id + "\n@enabled\n00100000\n", std::nullopt},
      {"short id ignored", "@nsobid-0123456789abcde\n@enabled\n0010 00\n", std::nullopt},
      {"later valid id wins", "@nsobid-" + id + "\n@nsobid-" + std::string(16, 'f') + "\n@enabled\n1 2\n",
       std::string(16, 'f')},
      {"invalid later id keeps earlier", "@nsobid-" + id + "\n@nsobid-xyz\n@enabled\n1 2\n", id},
      {"comment hides the line", "@nsobid-" + id + "\n@enabled\n// 1 2\n# 3 4\n", std::nullopt},
      {"hash inside quotes is text", "@nsobid-" + id + "\n@enabled\n\"#\" 2\n", id},
      {"escaped quote does not open", "@nsobid-" + id + "\n@enabled\n\\\"# 2\n", std::nullopt},
      {"trailing comment after tokens", "@nsobid-" + id + "   // the game\n@enabled # on\n1 2 // x\n", id},
      {"no build id", "@enabled\n1 2\n", std::nullopt},
      {"unknown directive ignored", "@flag offset_shift 0x100\n@nsobid-" + id + "\n@enabled\n1 2\n", id},
  };
  // The quote cases turn on where a comment starts. In "#" 2 the mark is quoted, so two tokens
  // remain and the line counts. After \" no quote is open, so # 2 is cut off and the single token
  // left is no patch line.
  for (const Case& c : cases) EXPECT_EQ(mods::parse_text_patch(c.text), c.build_id) << c.what;
}

TEST(MatchModule, PrefixesZerosAndLengths) {
  // rtld's id is not hexadecimal: a malformed entry beside the others must neither match nor
  // disturb the search.
  ModuleIds ids = ids_with({{"main", MAIN_ID}, {"sdk", SDK_ID}, {"rtld", "not hex"}});
  // Forty digits are enough by themselves, as sdk's case shows, since its id goes on with digits
  // that are not zeros. Sixteen digits match only when the rest of the module's id is zeros, and
  // 15 or 65 digits match nothing. Case and outer white space do not count.
  struct Case {
    std::string build_id;
    std::optional<std::string> module;
  } cases[] = {
      {std::string(40, 'A'), "main"},              // 40 digits in capitals
      {std::string(16, 'a'), std::nullopt},        // rest of main's id is not all zeros
      {std::string(40, 'a') + "0000", "main"},     // the rest is zeros
      {MAIN_ID, "main"},                           // all 64
      {SDK_ID.substr(0, 16), std::nullopt},        // 16 digits, rest not zeros
      {SDK_ID.substr(0, 40), "sdk"},               // 40 digits
      {SDK_ID.substr(0, 15), std::nullopt},        // too short
      {std::string(39, 'a') + "g", std::nullopt},  // not hexadecimal
      {MAIN_ID + "0", std::nullopt},               // longer than 64
      {"  " + SDK_ID + "\n", "sdk"},               // trimmed
      {std::string(63, 'a') + "b", std::nullopt},  // 64 digits that differ
  };
  for (const Case& c : cases) EXPECT_EQ(mods::match_module(c.build_id, ids), c.module) << c.build_id;

  // A 16-digit id matches a module whose id continues with zeros.
  ModuleIds zeros = ids_with({{"main", std::string(16, 'b') + std::string(48, '0')}});
  // The capitals also show that the digits are compared without regard to case on this path.
  EXPECT_EQ(mods::match_module(std::string(16, 'B'), zeros), "main");
}

// A cheat is "code" only if all of it is static stores to region 0 below the text end. One
// instruction of another kind makes the whole cheat "memory", and then no writes are given, not
// even for the stores before it.
TEST(Cheats, ClassifyStaticStores) {
  // The end itself is outside: a store at 0x5000 is already "memory".
  const std::uint64_t end = 0x5000;
  struct Case {
    const char* what;
    std::vector<std::uint32_t> words;
    std::string kind;
    std::string writes;
  } cases[] = {
      {"4-byte store below the text end", store(4, 0, 0x1134, {0xD503201F}), "code", "1234:1f2003d5\n"},
      {"1-byte and 2-byte stores", store(1, 0, 0x10, {0x1FF}) + store(2, 0, 0x20, {0xABCD1234}), "code",
       "110:ff\n120:3412\n"},
      {"8-byte store, high half first", store(8, 0, 0x40, {0x11223344, 0x55667788}), "code", "140:8877665544332211\n"},
      {"region 1", store(4, 1, 0x1134, {0xD503201F}), "memory", ""},
      {"at the text end", store(4, 0, 0x5000, {1}), "memory", ""},
      {"another instruction after it", store(4, 0, 0x1134, {0xD503201F, 0x20000000}), "memory", ""},
      {"width 3", store(3, 0, 0x10, {1}), "memory", ""},
      {"too few words", store(8, 0, 0x10, {1}), "memory", ""},
      {"address above 32 bits", store(4, 0, 0x100000000ull, {1}), "memory", ""},
  };
  // The write text shows the address raised by 0x100 (0x1134 becomes 1234) and the value's bytes
  // from the lowest up: D503201F gives 1f2003d5. A 2-byte store keeps the low half of its word, so
  // ABCD1234 gives 3412. An 8-byte store joins two words, the high one first, before its bytes are
  // turned round.
  for (const Case& c : cases) {
    auto result = mods::classify_cheat(c.words, end);
    EXPECT_EQ(result.kind, c.kind) << c.what;
    EXPECT_EQ(mods::cheat_write_text(result.writes), c.writes) << c.what;
  }
  // With a text end of 0 no address lies below it, so a store that was "code" above is now
  // "memory".
  EXPECT_EQ(mods::classify_cheat(store(4, 0, 0x1134, {0xD503201F}), 0).kind, "memory");
}

TEST(Cheats, ParseFileTitlesWordsAndComments) {
  const std::string text =
      "// header comment\r\n"
      "[Infinite health]\r\n"
      "04000000 00001134 D503201F # 12345678\r\n"
      "[ Moon jump ]\n"
      "58000000 00001234\n"
      "zz 78000000 00000010 // 12345678\n"
      "[]\n"
      "04000000 00000000 00000001\n"
      "[Empty]\n"
      "# nothing\n"
      "[Last]\n"
      "040000000 bad 04000000\n";
  // Only the titles in the last argument come out enabled. The text end decides the kind as in the
  // test above: 0x1134 is below 0x5000, so the first cheat is "code".
  auto cheats = mods::parse_cheat_file(text, "AAAA.txt", 0x5000, {"Infinite health", "Last"});
  // An assertion that stops the test, since the lines below index the three cheats.
  ASSERT_EQ(cheats.size(), 3u);
  EXPECT_EQ(cheats[0].title, "Infinite health");
  // The word after "#" is a comment: kept, it would be a fourth instruction word.
  EXPECT_EQ(cheats[0].words, (std::vector<std::uint32_t>{0x04000000, 0x1134, 0xD503201F}));
  EXPECT_EQ(cheats[0].kind, "code");
  EXPECT_TRUE(cheats[0].enabled);
  EXPECT_EQ(cheats[0].file, "AAAA.txt");
  EXPECT_EQ(cheats[1].title, "Moon jump");
  // Words gather over several lines until the next title. "zz" is skipped without losing the words
  // after it.
  EXPECT_EQ(cheats[1].words, (std::vector<std::uint32_t>{0x58000000, 0x1234, 0x78000000, 0x10}));
  EXPECT_EQ(cheats[1].kind, "memory");
  EXPECT_FALSE(cheats[1].enabled);
  // Words of the empty title belong to no cheat; "[Empty]" has none.
  EXPECT_EQ(cheats[2].title, "Last");
  // A word has exactly eight hexadecimal digits: nine digits and "bad" are passed over, which
  // leaves one word.
  EXPECT_EQ(cheats[2].words, (std::vector<std::uint32_t>{0x04000000}));
  // A single word is too short for a store, so the cheat cannot be "code".
  EXPECT_EQ(cheats[2].kind, "memory");
}

// These values are fixed because hashes are compared with ones recorded by an earlier build: a
// change in how they are formed would make recorded values differ although the patches are the
// same.
TEST(Hashes, GoldenDigests) {
  EXPECT_EQ(platform::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(platform::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(platform::sha256_hex("1234:1f2003d5\n"),
            "fc3eb30077655bdeea27cb9c386f96723141b97acd2d8811eb60bdaed45fae3d");
  // The build id is left empty here, while the rebuild test gives the same two patches main's id
  // and expects the same hash: the id is no part of it.
  CodePatch a{"A:x.ips", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", ""};
  CodePatch b{"B:y.pchtxt", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", ""};
  EXPECT_EQ(mods::patch_set_hash({&a, &b}), "f3bb86e5ba900c21d5d692022d7f0c10fba878ecefceb453d470810628e452f2");
  EXPECT_EQ(mods::patch_set_hash({}), "");
}

TEST(Rebuild, ComparesEachModulesHashWithTheRecord) {
  ModuleIds ids = ids_with({{"main", MAIN_ID}, {"sdk", SDK_ID}});
  CodePatch a{"A:x.ips", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", MAIN_ID};
  CodePatch b{"B:y.pchtxt", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", MAIN_ID};
  // Mods in effective order B then A: the lowest-priority mod (A) comes first in the list.
  std::vector<std::vector<ModulePatch>> per_mod{{{"main", b}}, {{"main", a}}};
  // The hash of a and then b, the same value as in the digest test.
  const std::string recorded = "f3bb86e5ba900c21d5d692022d7f0c10fba878ecefceb453d470810628e452f2";

  EXPECT_EQ(mods::rebuild_modules(ids, per_mod, {{"main", recorded}}), std::vector<std::string>{});
  // The same patches with the mods swapped hash as b, a. Order decides which patch wins, so the
  // module needs a rebuild although no file changed.
  EXPECT_EQ(mods::rebuild_modules(ids, {per_mod[1], per_mod[0]}, {{"main", recorded}}),
            std::vector<std::string>{"main"});
  EXPECT_EQ(mods::rebuild_modules(ids, {}, {}), std::vector<std::string>{});
  // Patches removed after a build that recorded a value.
  EXPECT_EQ(mods::rebuild_modules(ids, {}, {{"sdk", "x"}, {"main", recorded}}),
            (std::vector<std::string>{"main", "sdk"}));

  // Entries that are not strings are dropped one by one, and the good ones beside them are kept.
  auto applied = mods::parse_applied(R"({"modules":{"main":"h","sdk":5},"x":1})");
  EXPECT_EQ(applied, (std::map<std::string, std::string>{{"main", "h"}}));
  // A wrong shape or broken JSON gives an empty record instead of an error.
  EXPECT_TRUE(mods::parse_applied("[1]").empty());
  EXPECT_TRUE(mods::parse_applied(R"({"modules":[]})").empty());
  EXPECT_TRUE(mods::parse_applied("{").empty());
}

}  // namespace
