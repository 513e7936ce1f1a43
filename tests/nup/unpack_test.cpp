// Unpacking: destinations, base sources, contents, the marker, and hostile packages.

#include "nup/unpack.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <tuple>

#include "common/write_limit.h"
#include "nup_fixture.h"

namespace {

namespace fs = std::filesystem;
using nupgen::Codec;
using nupgen::Content;
using nupgen::node;
using nupgen::Raw;
using nupgen::RawPackage;
using nuptest::read_bytes;
using nuptest::tree_of;
using nuptest::write_text;
using test_support::TempDir;

struct Event {
  std::uint64_t done, total;
  std::string file;
  bool operator==(const Event&) const = default;
};

// A package file plus its unpack folder inside one temporary folder.
class Unpack : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path package = dir.path() / "game.nup";
  fs::path unpack = dir.path() / "out" / "qm4-nup";
  std::vector<Event> events;

  void write(const Raw& r) { nupgen::write_file(r, package.string()); }
  Result<fs::path> run() {
    return nup::unpack_nup(package, unpack, [this](std::uint64_t done, std::uint64_t total, std::string_view file) {
      events.push_back({done, total, std::string(file)});
    });
  }
  // Unpacks `r`, expecting the failure `text`.
  void expect_failure(const Raw& r, const std::string& text) {
    write(r);
    auto result = run();
    ASSERT_FALSE(result) << "unpacked, expected: " << text;
    EXPECT_EQ(result.error(), text);
    EXPECT_FALSE(fs::exists(unpack / ".nup_done"));
    // Nothing outside the unpack folder, whatever the package held.
    EXPECT_EQ(tree_of(dir.path()).count("game.nup"), 1u);
    for (const auto& p : tree_of(dir.path()))
      EXPECT_TRUE(p == "game.nup" || p == "out/" || p.starts_with("out/qm4-nup/")) << p;
  }
};

nupgen::FolderRef exefs_with(std::vector<nupgen::Node> children) {
  return nupgen::folder("exefs", std::move(children));
}
nupgen::FolderRef romfs_with(std::vector<nupgen::Node> children) {
  return nupgen::folder("romfs", std::move(children));
}

TEST_F(Unpack, WritesEveryPackageToItsPlaceWithStoredAndZstdContents) {
  Content big = Content::make(3 * 1024 * 1024 + 17, 7);  // spans several buffers and frames
  auto shared = nupgen::folder("shared", {node(nupgen::file("s.txt", "shared"))});
  Raw r = nupgen::build(
      {nupgen::base(exefs_with({node(nupgen::file("main", "MAIN")), node(nupgen::file("empty", ""))}),
                    romfs_with({node(nupgen::folder("Data", {node(nupgen::file("big.bin", big, Codec::Zstd, 3)),
                                                             node(nupgen::file("plain.bin", big))})),
                                node(shared)})),
       nupgen::update(196608, exefs_with({node(nupgen::file("main", "PATCHED", Codec::Zstd))}), nullptr),
       nupgen::dlc(0x0100F1E2D3C4B001, nullptr, romfs_with({node(shared)}))},
      /*data_after_toc=*/true);
  write(r);
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, unpack);

  EXPECT_EQ(tree_of(unpack), (std::set<std::string>{
                                 ".nup_done",
                                 "base/",
                                 "base/exefs/",
                                 "base/exefs/empty",
                                 "base/exefs/main",
                                 "base/romfs/",
                                 "base/romfs/Data/",
                                 "base/romfs/Data/big.bin",
                                 "base/romfs/Data/plain.bin",
                                 "base/romfs/shared/",
                                 "base/romfs/shared/s.txt",
                                 "dlc/",
                                 "dlc/0100F1E2D3C4B001/",
                                 "dlc/0100F1E2D3C4B001/romfs/",
                                 "dlc/0100F1E2D3C4B001/romfs/shared/",
                                 "dlc/0100F1E2D3C4B001/romfs/shared/s.txt",
                                 "updates/",
                                 "updates/196608/",
                                 "updates/196608/exefs/",
                                 "updates/196608/exefs/main",
                             }));
  EXPECT_EQ(read_bytes(unpack / "base/exefs/main"), "MAIN");
  EXPECT_EQ(read_bytes(unpack / "base/exefs/empty"), "");
  EXPECT_EQ(read_bytes(unpack / "updates/196608/exefs/main"), "PATCHED");
  EXPECT_EQ(read_bytes(unpack / "base/romfs/Data/big.bin"), big.materialize());
  EXPECT_EQ(read_bytes(unpack / "base/romfs/Data/plain.bin"), big.materialize());
  EXPECT_EQ(read_bytes(unpack / "dlc/0100F1E2D3C4B001/romfs/shared/s.txt"), "shared");
  // The marker: the identity text, with ":dlc", and no line break.
  EXPECT_EQ(read_bytes(unpack / ".nup_done"),
            fmt::format("1032547698badcfe0123456789abcdef:{}:dlc", fs::file_size(package)));

  const std::uint64_t total = 4 + 0 + 2 * big.size() + 6 + 7 + 6;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (Event{total, total, ""}));
  EXPECT_EQ(events.front(), (Event{0, total, "main"}));
}

// The bytes of an annotated hex file: two hex digits per byte, "#" starts a comment.
std::string bytes_of_hex(const fs::path& file) {
  std::string bytes;
  std::istringstream lines(read_bytes(file));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    for (std::string word; words >> word;) {
      EXPECT_EQ(word.size(), 2u) << word;
      bytes += static_cast<char>(std::stoi(word, nullptr, 16));
    }
  }
  return bytes;
}

// Written by hand from the format's description, so a misreading the reader
// shares with the test generator cannot pass it.
TEST_F(Unpack, AHandWrittenPackageGivesItsAnnotatedTreeAndMarker) {
  std::string bytes = bytes_of_hex(fs::path(QM4_SOURCE_DIR) / "tests/nup/data/hand_written.nup.hex");
  ASSERT_EQ(bytes.size(), 835u);
  nuptest::write_bytes(package, bytes);
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(tree_of(unpack), (std::set<std::string>{
                                 ".nup_done",
                                 "base/",
                                 "base/exefs/",
                                 "base/exefs/main",
                                 "base/romfs/",
                                 "base/romfs/empty",
                                 "base/romfs/sub/",
                                 "base/romfs/sub/data.bin",
                                 "dlc/",
                                 "dlc/0100000000011001/",
                                 "dlc/0100000000011001/romfs/",
                                 "dlc/0100000000011001/romfs/extra.txt",
                             }));
  EXPECT_EQ(read_bytes(unpack / "base/exefs/main"), "hello");
  EXPECT_EQ(read_bytes(unpack / "base/romfs/sub/data.bin"), "world");
  EXPECT_EQ(read_bytes(unpack / "base/romfs/empty"), "");
  EXPECT_EQ(read_bytes(unpack / "dlc/0100000000011001/romfs/extra.txt"), "dlc!");
  EXPECT_EQ(read_bytes(unpack / ".nup_done"), "00112233445566778899aabbccddeeff:835:dlc");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (Event{14, 14, ""}));
}

TEST_F(Unpack, SeveralBasePackagesSplitExefsAndRomfsByTheTitleIdsLastDigit) {
  auto base_n = [](std::uint64_t title, std::string tag) {
    return nupgen::base(exefs_with({node(nupgen::file("e" + tag, tag))}),
                        romfs_with({node(nupgen::file("r" + tag, tag))}), title);
  };
  // Digits 1, 0, 1, 0 (two titles each): exefs from the last with 1, romfs
  // from the first with 0; packages sharing the chosen title id join in.
  write(nupgen::build({base_n(0x0100000000001001, "a"), base_n(0x0100000000002000, "b"),
                       base_n(0x0100000000003001, "c"), base_n(0x0100000000004000, "d"),
                       base_n(0x0100000000003001, "e"), base_n(0x0100000000002000, "f")}));
  ASSERT_TRUE(run());
  EXPECT_EQ(tree_of(unpack / "base"),
            (std::set<std::string>{"exefs/", "exefs/ec", "exefs/ee", "romfs/", "romfs/rb", "romfs/rf"}));
}

TEST_F(Unpack, OneBasePackageSuppliesBothFoldersAndOtherKindsAreSkipped) {
  Raw r = nupgen::build({nupgen::base(exefs_with({node(nupgen::file("x", "1"))}), romfs_with({}), 0x010000000000000F),
                         nupgen::dlc(0x0100000000000002, exefs_with({node(nupgen::file("y", "2"))}), nullptr)});
  r.packages[1].kind = 3;
  write(r);
  ASSERT_TRUE(run());
  EXPECT_EQ(tree_of(unpack),
            (std::set<std::string>{".nup_done", "base/", "base/exefs/", "base/exefs/x", "base/romfs/"}));
  // Kind 3 is no downloadable content: no ":dlc".
  EXPECT_FALSE(read_bytes(unpack / ".nup_done").ends_with(":dlc"));
}

TEST_F(Unpack, TheSamePackageAgainCostsNothingAndAnotherReplacesTheFolder) {
  write(nupgen::build({nupgen::base(exefs_with({node(nupgen::file("main", "one"))}), nullptr)}));
  ASSERT_TRUE(run());
  // Changed by hand since: still trusted, nothing touched, no events.
  nuptest::write_bytes(unpack / "base/exefs/main", "edited");
  nuptest::write_bytes(unpack / ".nup_done", read_bytes(unpack / ".nup_done") + "\r\n");
  events.clear();
  ASSERT_TRUE(run());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(read_bytes(unpack / "base/exefs/main"), "edited");

  // Another package: the whole folder is replaced, stray files included.
  nuptest::write_bytes(unpack / "stray.txt", "x");
  Raw other = nupgen::build({nupgen::base(exefs_with({node(nupgen::file("main", "two"))}), nullptr)});
  other.identity[0] = 0xAA;
  write(other);
  ASSERT_TRUE(run());
  EXPECT_FALSE(fs::exists(unpack / "stray.txt"));
  EXPECT_EQ(read_bytes(unpack / "base/exefs/main"), "two");
  EXPECT_TRUE(read_bytes(unpack / ".nup_done").starts_with("aa32"));
}

TEST_F(Unpack, APartialFolderIsClearedAndAFailedImportLeavesNoMarker) {
  fs::create_directories(unpack / "base");
  nuptest::write_bytes(unpack / "base/leftover", "x");
  Raw r = nupgen::build(
      {nupgen::base(exefs_with({node(nupgen::file("a", "ok")), node(nupgen::file("b", "bad"))}), nullptr)});
  r.files[1].stored_length = 2;  // one byte short
  expect_failure(r, "b has the wrong size after unpacking.");
  EXPECT_EQ(tree_of(unpack), (std::set<std::string>{"base/", "base/exefs/", "base/exefs/a", "base/exefs/b"}));
  EXPECT_EQ(read_bytes(unpack / "base/exefs/a"), "ok");
}

TEST_F(Unpack, ProgressIsThrottledByTheCallerButReportedBeforeEveryFile) {
  std::vector<nupgen::Node> files;
  for (int i = 0; i < 50; ++i) files.push_back(node(nupgen::file(fmt::format("f{:02}", i), i < 49 ? "xx" : "x")));
  write(nupgen::build({nupgen::base(exefs_with(files), nullptr)}));
  ASSERT_TRUE(run());
  ASSERT_EQ(events.size(), 51u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(events[i], (Event{2u * i, 99, fmt::format("f{:02}", i)}));
  EXPECT_EQ(events[50], (Event{99, 99, ""}));
}

TEST_F(Unpack, NoBaseOrUpdateFailsAfterPreparingTheFolder) {
  expect_failure(nupgen::build({nupgen::dlc(0x0100000000000001, exefs_with({}), nullptr)}),
                 "This .nup has no base game or update in it.");
  EXPECT_TRUE(fs::is_directory(unpack));
  EXPECT_TRUE(fs::is_empty(unpack));
}

TEST_F(Unpack, APackageInsideTheUnpackFolderIsRefusedBeforeClearing) {
  Raw r = nupgen::build({nupgen::base(exefs_with({node(nupgen::file("main", "x"))}), nullptr)});
  fs::create_directories(unpack / "sub");
  fs::path inside = unpack / "sub" / "game.nup";
  nupgen::write_file(r, inside.string());
  // Reached through a link from outside, too.
  fs::create_symlink(inside, dir.path() / "link.nup");
  for (const fs::path& p : {inside, dir.path() / "link.nup"}) {
    auto result = nup::unpack_nup(p, unpack, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format("The .nup package lies inside the unpack folder {}. Move it elsewhere or "
                                          "choose another folder.",
                                          unpack.string()));
    EXPECT_TRUE(fs::exists(inside));
  }
  // A neighbour whose name merely starts the same is not inside.
  fs::path neighbour = dir.path() / "out" / "qm4-nup-other.nup";
  nupgen::write_file(r, neighbour.string());
  EXPECT_TRUE(nup::unpack_nup(neighbour, unpack, nullptr));
}

// Clearing removes only the folder the unpack path resolves to, and never one
// that holds a folder the caller keeps.
TEST_F(Unpack, ClearingRemovesOnlyTheResolvedFolderAndNeverAKeptOne) {
  write(nupgen::build({nupgen::base(exefs_with({node(nupgen::file("main", "x"))}), nullptr)}));
  const fs::path victim = dir.path() / "victim";
  const fs::path game = unpack / "game";
  write_text(victim / "save.dat", "keep");
  write_text(game / "qm4.exe", "keep");
  fs::create_directory_symlink(dir.path() / "out", dir.path() / "out-link");

  struct Case {
    std::string name;
    fs::path unpack;
    std::vector<fs::path> keep;
    std::string text;
  };
  const std::string holds_game =
      "Clearing the unpack folder {} would delete " + game.string() + ". Choose another folder.";
  const Case cases[] = {
      {"a kept folder inside", unpack, {victim, game}, fmt::format(fmt::runtime(holds_game), unpack.string())},
      {"the same folder through a link above it",
       dir.path() / "out-link" / "qm4-nup",
       {game},
       fmt::format(fmt::runtime(holds_game), (dir.path() / "out-link" / "qm4-nup").string())},
      {"the kept folder itself", game, {game}, fmt::format(fmt::runtime(holds_game), game.string())},
      {"a NUL cutting the path short",
       fs::path(victim.string() + std::string("\0/qm4-nup", 9)),
       {},
       "The path holds a NUL character."},
      // Safe to try: "/" would hold the package too.
      {"the root, which names no folder of its own",
       "/",
       {},
       "The unpack folder / cannot be cleared. Choose another folder."},
      {"a name that climbs back out",
       dir.path() / "out" / "..",
       {},
       "The .nup package lies inside the unpack folder " + (dir.path() / "out" / "..").string() +
           ". Move it elsewhere or choose another folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = nup::unpack_nup(package, c.unpack, nullptr, c.keep);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.text);
    EXPECT_EQ(read_bytes(victim / "save.dat"), "keep");
    EXPECT_EQ(read_bytes(game / "qm4.exe"), "keep");
  }
  // Kept folders beside the unpack folder are no reason to refuse.
  fs::remove_all(game);
  EXPECT_TRUE(nup::unpack_nup(package, unpack, nullptr, {victim, dir.path() / "out-other"}));
  EXPECT_TRUE(fs::is_regular_file(unpack / "base" / "exefs" / "main"));

  // A link in the unpack folder's own place goes; what it named stays.
  fs::remove_all(unpack);
  fs::create_directory_symlink(victim, unpack);
  EXPECT_TRUE(nup::unpack_nup(package, unpack, nullptr));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(unpack)));
  EXPECT_EQ(read_bytes(victim / "save.dat"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), {}), 1);
}

TEST_F(Unpack, DestinationsFollowKindVersionAndTitleId) {
  Raw r;
  for (std::uint8_t kind : {0, 1, 2, 7, 1}) r.packages.push_back(nupgen::raw_package(kind));
  r.packages[1].version = 196608;
  r.packages[2].title_id = 0xAB;
  r.packages[4].version = 0;
  auto toc = nup::parse_nup_toc(nupgen::toc_bytes(r, {}, {}));
  ASSERT_TRUE(toc) << toc.error();
  auto d = nup::nup_destinations(*toc, "U");
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].dir, fs::path("U/base"));
  EXPECT_EQ(d[1].dir, fs::path("U/updates/196608"));
  EXPECT_EQ(d[2].dir, fs::path("U/dlc/00000000000000AB"));
  EXPECT_EQ(d[3].dir, fs::path("U/updates/0"));
  EXPECT_EQ(d[3].package, 4u);
}

// ---- hostile packages --------------------------------------------------------

Raw one_file(std::string name, std::string text, Codec codec = Codec::Stored) {
  return nupgen::build(
      {nupgen::base(exefs_with({node(nupgen::file(std::move(name), std::move(text), codec))}), nullptr)});
}

// Thirty files, half of them zstd, several past the write buffer, then a
// folder and a romfs after them: enough for every worker to be busy while
// the walk runs ahead.
Raw many_files() {
  std::vector<nupgen::Node> files;
  for (int i = 0; i < 30; ++i) {
    const std::uint64_t size = i % 3 == 0 ? (700u << 10) + i : 1000u * i + 1;
    files.push_back(
        node(nupgen::file(fmt::format("f{:02}", i), Content::make(size, i + 1), i % 2 ? Codec::Zstd : Codec::Stored)));
  }
  files.push_back(node(nupgen::folder("late", {node(nupgen::file("g", Content::make(5000, 99), Codec::Zstd))})));
  return nupgen::build({nupgen::base(exefs_with(std::move(files)),
                                     romfs_with({node(nupgen::file("r", Content::make(300000, 7), Codec::Zstd))}))});
}

// What an unpack with `workers` leaves in `out`: its failure, every entry
// with its bytes, and the progress it reported.
struct Unpacked {
  std::string error;
  std::map<std::string, std::string> entries;
  std::vector<Event> events;
};

Unpacked unpack_with(const fs::path& package, const fs::path& out, unsigned workers) {
  auto archive = nup::open_nup(package);
  EXPECT_TRUE(archive);
  Unpacked u;
  if (!archive) return u;
  nup::DiskOutput disk;
  auto r = nup::extract_nup(*archive, out, disk,
                            [&](std::uint64_t done, std::uint64_t total, std::string_view file) {
                              u.events.push_back({done, total, std::string(file)});
                            },
                            {.workers = workers});
  if (!r) u.error = r.error();
  for (const auto& p : tree_of(out)) u.entries[p] = p.ends_with('/') ? "" : read_bytes(out / p);
  return u;
}

TEST_F(Unpack, SeveralWorkersWriteWhatOneWrites) {
  write(many_files());
  const Unpacked one = unpack_with(package, dir.path() / "one", 1);
  ASSERT_EQ(one.error, "");
  ASSERT_EQ(one.entries.size(), 36u);  // base, exefs, 30 files, late, g, romfs, r
  EXPECT_EQ(one.entries.at("base/exefs/f03").size(), (700u << 10) + 3);
  for (unsigned workers : {2u, 4u}) {
    SCOPED_TRACE(workers);
    const Unpacked many = unpack_with(package, dir.path() / fmt::format("many{}", workers), workers);
    EXPECT_EQ(many.error, "");
    EXPECT_TRUE(many.entries == one.entries);
    EXPECT_EQ(many.events, one.events);
  }
}

TEST_F(Unpack, AFailingFileStopsTheWorkersAndWhatCameAfterItIsTakenBack) {
  struct Case {
    std::size_t file;
    std::function<void(nupgen::RawFile&)> change;
  };
  const Case cases[] = {
      {0, [](nupgen::RawFile& f) { f.compression = 2; }},
      {7, [](nupgen::RawFile& f) { f.compression = 1 - f.compression; }},  // read as the other kind
      {13, [](nupgen::RawFile& f) { f.stored_length = 1; }},
      {29, [](nupgen::RawFile& f) { f.compression = 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Raw r = many_files();
    c.change(r.files.at(c.file));
    write(r);
    const std::string name = fmt::format("case{}", c.file);
    const Unpacked one = unpack_with(package, dir.path() / (name + "-one"), 1);
    ASSERT_NE(one.error, "");
    EXPECT_FALSE(one.entries.contains("base/romfs/r"));
    const Unpacked many = unpack_with(package, dir.path() / (name + "-many"), 4);
    EXPECT_EQ(many.error, one.error);
    // Every file before the failing one whole, the failing one as far as it
    // got, nothing after it: folders included.
    EXPECT_TRUE(many.entries == one.entries)
        << ::testing::PrintToString(many.entries.size()) << " against " << one.entries.size();
  }
}

TEST_F(Unpack, EscapingNamesAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"..", R"("..")"},
      {".", R"(".")"},
      {"", R"("")"},
      {"a/b", R"("a/b")"},
      {"a\\b", R"("a\\b")"},
      {"c:x", R"("c:x")"},
      {std::string("n\0l", 3), R"("n\0l")"},
  };
  for (const auto& [name, quoted] : cases)
    expect_failure(one_file(name, "x"), "The .nup contains an unsafe file name: " + quoted);
  // A folder named "..": refused before anything is created for it.
  auto up = nupgen::folder("..", {node(nupgen::file("evil", "x"))});
  expect_failure(nupgen::build({nupgen::base(exefs_with({node(up)}), nullptr)}),
                 "The .nup contains an unsafe file name: \"..\"");
  // Names with dots inside are ordinary names.
  write(one_file("a..b", "x"));
  ASSERT_TRUE(run());
  EXPECT_EQ(read_bytes(unpack / "base/exefs/a..b"), "x");
}

TEST_F(Unpack, OutputPastTheDeclaredSizeStopsAtThatSize) {
  // zstd: 4 MiB of output declared as 1000 bytes.
  Raw r = nupgen::build(
      {nupgen::base(exefs_with({node(nupgen::file("bomb", Content::make(4 << 20, 3), Codec::Zstd))}), nullptr)});
  r.files[0].unpacked_size = 1000;
  expect_failure(r, "bomb has the wrong size after unpacking.");
  EXPECT_LE(fs::file_size(unpack / "base/exefs/bomb"), 1000u);
  // Stored: more stored bytes than the file holds.
  r = one_file("long", "0123456789");
  r.files[0].unpacked_size = 4;
  expect_failure(r, "long has the wrong size after unpacking.");
  EXPECT_LE(fs::file_size(unpack / "base/exefs/long"), 4u);
  // The largest declared size: the output room must not wrap around.
  r = one_file("huge", "hello", Codec::Zstd);
  r.files[0].unpacked_size = ~std::uint64_t{0};
  expect_failure(r, "huge has the wrong size after unpacking.");
}

TEST_F(Unpack, EveryFileCheckHasItsText) {
  struct Case {
    std::string what;
    std::function<void(Raw&)> change;
    std::string text;
  };
  std::vector<Case> cases = {
      {"past the end", [](Raw& r) { r.files[0].stored_length = 1 << 20; }, "f points outside the .nup file."},
      {"offset overflow",
       [](Raw& r) {
         r.files[0].data_offset = ~std::uint64_t{0};
         r.files[0].stored_length = 2;
       },
       "f points outside the .nup file."},
      {"compression 2", [](Raw& r) { r.files[0].compression = 2; }, "f uses an unknown compression (2)."},
      {"one byte short", [](Raw& r) { r.files[0].stored_length = 4; }, "f has the wrong size after unpacking."},
      {"zstd garbage", [](Raw& r) { r.files[0].compression = 1; },
       "f could not be decompressed: Unknown frame descriptor"},
      {"missing file",
       [](Raw& r) { r.slots[r.folders[1].first_slot] = static_cast<std::uint32_t>(r.folders.size() + 5); },
       "The .nup refers to a file that does not exist."},
      {"slot past the list", [](Raw& r) { r.folders[1].first_slot = static_cast<std::uint32_t>(r.slots.size()); },
       "The .nup folder listing is out of bounds."},
      {"root index", [](Raw& r) { r.packages[0].root = static_cast<std::uint32_t>(r.folders.size()); },
       "The .nup package tree is invalid."},
      {"exefs index", [](Raw& r) { r.packages[0].exefs = static_cast<std::uint32_t>(r.folders.size()); },
       "The .nup package tree is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Raw r = one_file("f", "hello");
    c.change(r);
    expect_failure(r, c.text);
  }
}

TEST_F(Unpack, AnEmptyFileIgnoresItsDataFields) {
  Raw r = one_file("empty", "");
  r.files[0].data_offset = ~std::uint64_t{0};
  r.files[0].stored_length = 99;
  r.files[0].compression = 9;
  write(r);
  ASSERT_TRUE(run());
  EXPECT_EQ(fs::file_size(unpack / "base/exefs/empty"), 0u);
}

TEST_F(Unpack, ZstdFramesCutShortOrTooWideAreRefused) {
  Raw r = one_file("cut", std::string(5000, 'z'), Codec::Zstd);
  std::string frame = nupgen::encoded(r.blobs[0]);
  r.blobs[0].raw = frame.substr(0, frame.size() - 1);
  expect_failure(r, "cut could not be decompressed: incomplete frame");

  // Two frames, the second cut inside its header.
  r = one_file("two", "a", Codec::Zstd);
  r.blobs[0].raw = nupgen::encoded(r.blobs[0]) + std::string("\x28\xB5\x2F\xFD", 4);
  expect_failure(r, "two could not be decompressed: incomplete frame");

  // Two whole frames are one file.
  r = one_file("pair", "ab", Codec::Zstd);
  r.blobs[0].raw = nupgen::encoded(nupgen::Blob{Content::text("a"), Codec::Zstd, 1, 1, std::nullopt}) +
                   nupgen::encoded(nupgen::Blob{Content::text("b"), Codec::Zstd, 1, 1, std::nullopt});
  write(r);
  ASSERT_TRUE(run());
  EXPECT_EQ(read_bytes(unpack / "base/exefs/pair"), "ab");

  // A frame that asks for a 256 MiB window: above the library's default limit.
  r = one_file("wide", "x", Codec::Zstd);
  r.blobs[0].raw = std::string("\x28\xB5\x2F\xFD\x00\x90\x01\x00\x00", 9);
  expect_failure(r, "wide could not be decompressed: Frame requires too much memory for decoding");
}

TEST_F(Unpack, NoStoredBytesForAZstdFileIsTheWrongSize) {
  Raw r = one_file("z", "abc", Codec::Zstd);
  r.blobs[0].raw = "";
  expect_failure(r, "z has the wrong size after unpacking.");
}

TEST_F(Unpack, AWriteFailureNamesTheFileOnlyWhileDecompressing) {
  // Both files are larger than the write buffer, so the failure comes
  // while the contents are written, not at the final flush.
  const std::string too_large = "File too large (os error 27)";
  for (auto [codec, text] :
       {std::pair{Codec::Stored, too_large}, std::pair{Codec::Zstd, "big could not be decompressed: " + too_large}}) {
    SCOPED_TRACE(text);
    write(nupgen::build(
        {nupgen::base(exefs_with({node(nupgen::file("big", Content::make(3 << 20, 7), codec))}), nullptr)}));
    Result<fs::path> result;
    {
      test_support::WriteLimit no_growth;
      result = run();
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), text);
  }
}

// A chain of `levels` folders below exefs, one file in the deepest.
Raw chain(int levels) {
  auto deepest = nupgen::folder("d", {node(nupgen::file("leaf", "x"))});
  auto f = deepest;
  for (int i = 1; i < levels; ++i) f = nupgen::folder("d", {node(nupgen::file("at", "y")), node(f)});
  return nupgen::build({nupgen::base(nullptr, romfs_with({node(f)}))});
}

TEST_F(Unpack, AFolderAtDepth65IsTooDeepAndWhatCameBeforeStays) {
  write(chain(64));  // deepest folder at depth 64: fine
  ASSERT_TRUE(run());
  expect_failure(chain(65), "The .nup folder tree is too deep.");
  fs::path p = unpack / "base/romfs";
  for (int i = 0; i < 64; ++i) p /= "d";
  EXPECT_TRUE(fs::exists(p.parent_path() / "at"));
  EXPECT_FALSE(fs::exists(p / "leaf"));
}

// A base package whose exefs is folder 1 of a hand-made table: folder 0 is
// the root, `ranges` the (first slot, child count) of exefs and further
// folders, `slots` the slot list after the root's; files a, b, c follow the folders.
Raw hand_made(std::vector<std::uint32_t> slots, std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges) {
  Raw r;
  r.add_folder("", 0, 1);
  for (std::size_t i = 0; i < ranges.size(); ++i)
    r.add_folder(i == 0 ? "exefs" : fmt::format("sub{}", i), ranges[i].first, ranges[i].second);
  for (const char* name : {"a", "b", "c"}) r.add_file(name, Content::text(name));
  r.slots = {1};
  r.slots.insert(r.slots.end(), slots.begin(), slots.end());
  RawPackage p = nupgen::raw_package(0);
  p.root = 0;
  p.exefs = 1;
  r.packages.push_back(p);
  return r;
}

TEST_F(Unpack, CyclesEndTooDeep) {
  // exefs (folder 1 of 2) lists file a (slot value 2) and itself.
  expect_failure(hand_made({2, 1}, {{1, 2}}), "The .nup folder tree is too deep.");
  EXPECT_TRUE(fs::exists(unpack / "base/exefs/exefs/exefs/a"));
}

using nupgen::doubling;

TEST_F(Unpack, SharedFoldersUnpackIntoEveryPlaceUnderTheCap) {
  write(doubling(6));
  ASSERT_TRUE(run());
  std::size_t leaves = 0;
  for (const auto& p : tree_of(unpack))
    if (p.ends_with("/leaf")) ++leaves;
  EXPECT_EQ(leaves, 64u);
  EXPECT_EQ(events.back(), (Event{64, 64, ""}));
}

TEST_F(Unpack, SharedFoldersAboveTheCapAreRefusedBeforeAnythingIsUnpacked) {
  expect_failure(doubling(40), "The .nup package tree is invalid.");
  EXPECT_TRUE(fs::is_empty(unpack));
  EXPECT_TRUE(events.empty());
  // A folder listing itself twice: 2^64 paths, refused the same way.
  Raw r = one_file("f", "x");
  std::uint32_t exefs = r.packages[0].exefs;
  r.slots.push_back(exefs);
  r.slots.push_back(exefs);
  r.folders[exefs].child_count += 2;
  r.folders[exefs].name_length = 1;
  expect_failure(r, "The .nup package tree is invalid.");
}

TEST_F(Unpack, OverlappingRangesShareTheirSlots) {
  // Folders: root, exefs, sub (3); files a, b, c are slot values 3, 4, 5.
  // exefs lists [a, b, c, sub] from slot 1; sub lists [b, c] from slot 2, inside exefs's run.
  write(hand_made({3, 4, 5, 2}, {{1, 4}, {2, 2}}));
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(tree_of(unpack / "base/exefs"), (std::set<std::string>{"a", "b", "c", "sub1/", "sub1/b", "sub1/c"}));
  EXPECT_EQ(read_bytes(unpack / "base/exefs/sub1/c"), "c");
}

TEST_F(Unpack, ARangeFarPastTheSlotListUnpacksWhatItCanThenStops) {
  // exefs lists from slot 1 for 2^32 - 2 slots: a and b exist, then the list ends.
  Raw r = hand_made({2, 3}, {{1, 0xFFFFFFFE}});
  expect_failure(r, "The .nup folder listing is out of bounds.");
  EXPECT_EQ(tree_of(unpack / "base/exefs"), (std::set<std::string>{"a", "b"}));
  // Its size counts the slots that exist: 2 bytes in the progress total.
  EXPECT_EQ(events.front().total, 2u);
}

TEST_F(Unpack, ARangeWhoseEndOverflowsCountsNothingButIsStillUnpacked) {
  // first 1 + count 0xFFFFFFFF overflows 32 bits: an empty range for the
  // size, while the unpacking walks from slot 1 to the end of the list.
  Raw r = hand_made({2, 3}, {{1, 0xFFFFFFFF}});
  expect_failure(r, "The .nup folder listing is out of bounds.");
  EXPECT_EQ(events.front().total, 0u);
  EXPECT_EQ(tree_of(unpack / "base/exefs"), (std::set<std::string>{"a", "b"}));
}

TEST_F(Unpack, ASmallCapStopsTheWalkOfAnInjectedOutput) {
  // The fuzz target's set-up: discard everything, with a cap of its own.
  class Discard : public nup::NupOutput {
   public:
    Result<void> make_dir(const fs::path&) override { return {}; }
    platform::Outcome<platform::File> create_file(const fs::path&) override {
      return platform::File::create("/dev/null");
    }
  } discard;
  write(doubling(3));  // 8 leaves, 3 * 2 + ... entries
  auto archive = nup::open_nup(package);
  ASSERT_TRUE(archive);
  EXPECT_EQ(nup::extract_nup(*archive, unpack, discard, nullptr, {.walk_cap = 10}).error(),
            "The .nup package tree is invalid.");
  auto again = nup::open_nup(package);
  EXPECT_TRUE(nup::extract_nup(*again, unpack, discard, nullptr, {.walk_cap = 1000}));
  EXPECT_FALSE(fs::exists(unpack));
}

}  // namespace
