// The mod library scan over libraries built on disk: order and state, layers
// and archives, patches and cheats, conflicts, the rebuild decision, links
// and folder names the mod lists cannot hold.

#include "mods/scan.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/links.h"
#include "mods/library.h"
#include "mods/mod_files.h"
#include "mods/patches.h"

namespace {

namespace fs = std::filesystem;
using mods::ModEntry;
using mods::ModsView;
using namespace mods_test;

// The callback is how the scan reports folders it cannot list. The names are copied into left_out
// when a test passes a vector, and dropped when it passes none.
ModsView scan(const Library& lib, std::vector<std::string>* left_out = nullptr) {
  return mods::scan_mods(lib.game(), Library::ids(), false, [&](const std::vector<std::string>& names) {
    if (left_out) *left_out = names;
  });
}

std::vector<std::string> folders_of(const ModsView& view) {
  std::vector<std::string> names;
  for (const ModEntry& e : view.mods) names.push_back(e.folder);
  return names;
}

// The reference points into view, so it must not be used after view is assigned a new scan. A
// missing folder throws, which fails the test with the folder's name.
const ModEntry& entry(const ModsView& view, const std::string& folder) {
  for (const ModEntry& e : view.mods)
    if (e.folder == folder) return e;
  throw std::runtime_error("no mod " + folder);
}

std::vector<std::string> conflict_paths(const ModsView& view) {
  std::vector<std::string> paths;
  for (const auto& c : view.conflicts) paths.push_back(c.path);
  return paths;
}

TEST(ModScan, FoldersOrderRanksAndDisabled) {
  Library lib;
  // Listing ignores case, so "Alpha" lands between "a" and "b", where a plain byte sort would put
  // it first. The hidden .git is skipped, as is file.txt below, which is no folder.
  for (const char* name : {"gamma", "beta", "Alpha", ".git", "c", "a", "b"}) lib.folder(name);
  test_support::write_text(lib.mods() / "file.txt");
  // A folder reached through a link is a mod.
  Library other;
  other.folder("linked");
  if (test_support::LINKS_AVAILABLE)
    lib.link(other.mod("linked"), lib.mod("delta"));
  else
    lib.folder("delta");

  EXPECT_EQ(mods::list_mod_folders(lib.mods()).names,
            (std::vector<std::string>{"a", "Alpha", "b", "beta", "c", "delta", "gamma"}));

  // Entries are trimmed, the second "b" counts for nothing and names without a folder are passed
  // over. That leaves b, a at the head, and the folders not named follow in their listing order.
  lib.ini("[mods]\norder = b, a ,b,missing\ndisabled = a,nothing\n");
  ModsView view = scan(lib);
  EXPECT_EQ(folders_of(view), (std::vector<std::string>{"b", "a", "Alpha", "beta", "c", "delta", "gamma"}));
  for (std::size_t i = 0; i < view.mods.size(); ++i) EXPECT_EQ(view.mods[i].rank, i + 1);
  EXPECT_TRUE(entry(view, "b").enabled);
  EXPECT_FALSE(entry(view, "a").enabled);
  EXPECT_EQ(view.mods_dir, lib.mods().generic_string());

  // An ini that is not UTF-8 gives neither list.
  lib.ini("[mods]\norder = c\ndisabled = a\n; \xFF\n");
  // The bad byte stands in an ini comment after both lists, yet the whole file is dropped. Had the
  // order been read, "c" would be first, and had the disabled list been read, "a" would be off.
  view = scan(lib);
  EXPECT_EQ(view.mods[0].folder, "a");
  EXPECT_TRUE(view.mods[0].enabled);

  // No mods folder: no mods.
  Library empty;
  fs::remove(empty.mods());
  EXPECT_TRUE(scan(empty).mods.empty());
}

TEST(ModScan, BaseLayerVariantsAndArchives) {
  const std::string title = std::string(mods::TITLE_ID);
  // Each case names a place where the base layer may lie and one entry put directly in it. The
  // folders kd7.ard, Ard and music.ARD and the file append.bin count as archives; a folder called
  // just ".ard" and a plain file notes.ard do not.
  struct Case {
    std::string base;
    std::string archive_entry;  // ends in "/" for a folder
    bool archive;
  } cases[] = {
      {"romfs", "", false},
      {"atmosphere/contents/" + title + "/romfs", "kd7.ard/", true},
      {"contents/" + title + "/romfs", "Ard/", true},
      {title + "/romfs", "append.bin", true},
      {"atmosphere/contents/0100AAAA00000000/romfs", "music.ARD/", true},
      {"romfs", ".ard/", false},
      {"romfs", "notes.ard", false},
  };
  for (const Case& c : cases) {
    Library lib;
    lib.file("m", c.base + "/data/file.bin");
    if (!c.archive_entry.empty()) {
      if (c.archive_entry.ends_with("/"))
        lib.folder("m", c.base + "/" + c.archive_entry);
      else
        lib.file("m", c.base + "/" + c.archive_entry);
    }
    auto layers = mods::mod_layers(lib.mod("m"), {});
    ASSERT_EQ(layers.size(), 1u) << c.base;
    EXPECT_EQ(layers[0], lib.mod("m") / c.base);
    ModsView view = scan(lib);
    EXPECT_TRUE(view.mods[0].caps.romfs) << c.base;
    EXPECT_EQ(view.mods[0].caps.archive, c.archive) << c.base << " " << c.archive_entry;
  }

  // With both romfs and contents/<title>/romfs only romfs is the base layer.
  Library lib;
  lib.file("m", "romfs/a.bin");
  lib.file("m", "contents/" + title + "/romfs/b.bin");
  // Mod n holds both names. If m's second folder were merged into its base layer, b.bin would be
  // reported as well as a.bin.
  lib.file("n", "romfs/b.bin");
  lib.file("n", "romfs/a.bin");
  ModsView view = scan(lib);
  EXPECT_EQ(conflict_paths(view), std::vector<std::string>{"a.bin"});
}

TEST(ModScan, OptionLayersAndSavedChoices) {
  Library lib;
  // "skin" has no default, so blue, listed first, applies until a choice is saved, and "extra"
  // starts off. "escape" is on by default but leads out of the mod's folder.
  lib.file("m", "mod.json", R"({"name":"M","options":{
      "skin": {"values": {"blue": "skins/blue", "red": "skins/red"}},
      "extra": {"type": "toggle", "path": "extra"},
      "escape": {"path": "../shared", "default": true}}})");
  lib.file("m", "skins/blue/ui/a.bin");
  lib.file("m", "skins/red/ui/b.bin");
  lib.file("m", "extra/c.bin");
  lib.file("shared", "romfs/x.bin");
  lib.file("other", "romfs/ui/a.bin");
  lib.file("other", "romfs/ui/b.bin");
  lib.file("other", "romfs/c.bin");

  ModsView view = scan(lib);
  const ModEntry& m = entry(view, "m");
  ASSERT_EQ(m.options.size(), 3u);
  // Options come back sorted by key, not in the file's order: escape, extra, skin. Index 0 is
  // therefore escape here, and index 2 is skin in the later check.
  EXPECT_TRUE(m.options[0].unsafe_path);
  EXPECT_TRUE(m.caps.romfs);
  // Conflict paths are relative to the layer root: skins/blue/ui/a.bin becomes ui/a.bin and meets
  // the other mod's romfs/ui/a.bin. The red and extra layers are not chosen, so ui/b.bin and c.bin
  // do not clash.
  EXPECT_EQ(conflict_paths(view), std::vector<std::string>{"ui/a.bin"});

  // The file starts with a UTF-8 byte order mark, which must not stop it from being parsed. The
  // saved red replaces blue and extra is switched on, so ui/a.bin drops out while ui/b.bin and
  // c.bin come in.
  lib.choices("\xEF\xBB\xBF{\"m\":{\"skin\":\"red\",\"extra\":true}}");
  view = scan(lib);
  EXPECT_EQ(conflict_paths(view), (std::vector<std::string>{"c.bin", "ui/b.bin"}));
  EXPECT_EQ(entry(view, "m").options[2].value, "red");

  // A broken choices file is ignored as a whole.
  lib.choices("{\"m\":{\"skin\":\"red\",\"extra\":true},\"other\":1}");
  EXPECT_EQ(conflict_paths(scan(lib)), std::vector<std::string>{"ui/a.bin"});
}

// mod.json separates with "/" or "\" alike: the scan finds the layers the
// state file tells the engine, and their files conflict.
TEST(ModScan, BackslashOptionPathsNameTheLayersTheEngineIsTold) {
  Library lib;
  lib.file("m", "mod.json", R"({"options":{
      "skin": {"values": {"blue": "skins\\blue"}},
      "tex": {"type": "toggle", "default": true, "path": " opt\\tex "}}})");
  lib.file("m", "skins/blue/ui/a.bin");
  lib.file("m", "opt/tex/t.bin");
  lib.file("other", "romfs/ui/a.bin");
  lib.file("other", "romfs/t.bin");

  ModsView view = scan(lib);
  const ModEntry& m = entry(view, "m");
  // The option keeps the path as mod.json spells it; chosen_layer_paths and mod_layers turn
  // backslashes into slashes and trim the spaces.
  EXPECT_EQ(m.options[0].path, "skins\\blue");
  EXPECT_TRUE(m.caps.romfs);
  EXPECT_EQ(conflict_paths(view), (std::vector<std::string>{"t.bin", "ui/a.bin"}));
  EXPECT_EQ(mods::chosen_layer_paths(m.options), (std::vector<std::string>{"skins/blue", "opt/tex"}));
  EXPECT_EQ(mods::mod_layers(lib.mod("m"), m.options),
            (std::vector<fs::path>{lib.mod("m") / "skins/blue", lib.mod("m") / "opt/tex"}));
}

// What cannot be read shows the system's text alone.
TEST(ModScan, UnreadableModJsonGivesTheSystemsText) {
#ifdef _WIN32
  GTEST_SKIP() << "a file whose read fails is Linux's own /proc/self/mem";
#endif
  Library lib;
  lib.folder("m");
  // A regular file whose first read fails: nothing at address 0 of this process.
  lib.link("/proc/self/mem", lib.mod("m") / "mod.json");
  ModsView view = scan(lib);
  EXPECT_FALSE(view.mods[0].meta);
  EXPECT_EQ(view.mods[0].meta_error, "Cannot read mod.json: Input/output error (os error 5)");
}

TEST(ModScan, ConflictsCaseFoldedOrderedAndCut) {
  Library lib;
  lib.file("A", "romfs/Data/A.bin");
  lib.file("B", "romfs/data/a.BIN");
  lib.file("C", "romfs/DATA/a.bin");
  lib.file("D", "romfs/data/a.bin");
  lib.file("B", "romfs/.hidden/a.bin");
  lib.file("C", "romfs/.hidden/a.bin");
  // On Linux the backslash is part of one file name, on Windows it separates a folder from a file.
  // Both readings give the key x/y.bin, which meets X/Y.bin of mod C.
  lib.file("B", "romfs/x\\y.bin");
  lib.file("C", "romfs/X/Y.bin");
  lib.ini("[mods]\norder=C,A,B,D\ndisabled=D\n");

  ModsView view = scan(lib);
  ASSERT_EQ(view.conflicts.size(), 2u);
  EXPECT_EQ(view.conflicts[0].path, "data/a.bin");
  // The mod that comes first in the order wins, so C beats A and B, and the losers are listed in
  // that same order.
  EXPECT_EQ(view.conflicts[0].winner, "C");
  EXPECT_EQ(view.conflicts[0].losers, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(view.conflicts[1].path, "x/y.bin");
  const ModEntry& c = entry(view, "C");
  // A winner has one entry for each loser of each path: A and B for data/a.bin, then B again for
  // x/y.bin, which makes three. A loser's entry names the winner as its peer.
  ASSERT_EQ(c.conflicts.size(), 3u);
  EXPECT_EQ(c.conflicts[0].role, "wins");
  EXPECT_EQ(c.conflicts[0].peer, "A");
  EXPECT_EQ(entry(view, "A").conflicts[0].role, "loses");
  EXPECT_EQ(entry(view, "A").conflicts[0].peer, "C");
  EXPECT_EQ(entry(view, "D").conflict_count, 0u);

  // 70 shared files: each mod lists 64.
  Library many;
  // The numbers all have three digits, so the names sort as text in numeric order, from f100 to
  // f169. The first 64 end at f163.
  for (int i = 0; i < 70; ++i) {
    many.file("one", "romfs/f" + std::to_string(100 + i));
    many.file("two", "romfs/f" + std::to_string(100 + i));
  }
  view = scan(many);
  EXPECT_EQ(view.conflicts.size(), 70u);
  EXPECT_EQ(view.mods[0].conflicts.size(), 64u);
  // The count is that of the entries kept, not of the 70 shared files; the list in the view itself
  // is not cut.
  EXPECT_EQ(view.mods[0].conflict_count, 64u);
  EXPECT_EQ(view.mods[1].conflict_count, 64u);
  EXPECT_EQ(view.mods[1].conflicts.back().path, "f163");
}

TEST(ModScan, PatchFoldersMatchingAndCounting) {
  QM4_SKIP_WITHOUT_LINKS();
  Library lib;
  const std::string title = std::string(mods::TITLE_ID);
  lib.file("m", "exefs/" + MAIN_PATCH_NAME, SMALL_IPS);
  // The same file through a linked patch folder counts once.
  lib.link(lib.mod("m") / "exefs", lib.mod("m") / "atmosphere/exefs_patches/linked");
  // A separate copy counts again.
  lib.file("m", "contents/" + title + "/exefs/" + MAIN_PATCH_NAME, SMALL_IPS);
  lib.file("m", "atmosphere/exefs_patches/p/" + std::string(16, 'b') + ".ips", ips32({{1, "a"}}));
  lib.file("m", "atmosphere/exefs_patches/" + std::string(15, 'a') + ".ips", SMALL_IPS);
  lib.file("m", "atmosphere/exefs_patches/" + std::string(40, 'g') + ".ips", SMALL_IPS);
  // "PATCH" followed at once by "EOF" is an IPS file without a record. It is left out although its
  // name is the one used for main.
  lib.file("m", "atmosphere/exefs_patches/broken/" + MAIN_PATCH_NAME, "PATCHEOF");
  lib.file("m", "atmosphere/exefs_patches/t/p.pchtxt",
           "@nsobid-" + std::string(64, 'C') + "\n@enabled\n0100 1F2003D5\n");
  lib.file("m", "exefs/readme.txt", "text");

  // Collecting happens before any match with module ids, so the patch for an unknown build is in
  // this list. The scan then splits the four into three matched and one unmatched.
  auto patches = mods::collect_code_patches(lib.mod("m"), "m");
  std::vector<std::string> labels;
  for (const auto& p : patches) labels.push_back(p.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"m:" + MAIN_PATCH_NAME, "m:" + MAIN_PATCH_NAME,
                                              "m:" + std::string(16, 'b') + ".ips", "m:p.pchtxt"}));
  EXPECT_EQ(patches[0].sha256, "c1a875e9edd2ed194d5d8be759a26722602f842d2f696b3abd60984dafba3c8f");

  ModsView view = scan(lib);
  EXPECT_EQ(view.mods[0].caps.code_patches, 3u);       // two for main, one for sdk
  EXPECT_EQ(view.mods[0].caps.unmatched_patches, 1u);  // 16 "b" digits match nothing
  EXPECT_EQ(view.rebuild_modules, (std::vector<std::string>{"main", "sdk"}));
  EXPECT_TRUE(view.mods[0].pending_rebuild);
  // Two patches for main: one claim of exefs/main, no conflict with itself.
  EXPECT_TRUE(view.conflicts.empty());

  // m has two patches for main and n has one, yet the view holds a single conflict, since the
  // claim is on the module and not on the patch file.
  lib.file("n", "exefs/" + MAIN_PATCH_NAME, SMALL_IPS);
  view = scan(lib);
  ASSERT_EQ(view.conflicts.size(), 1u);
  EXPECT_EQ(view.conflicts[0].path, "exefs/main");
}

TEST(ModScan, CheatsAndTheRebuildDecision) {
  Library lib;
  lib.file("ModA", "exefs/" + MAIN_PATCH_NAME, SMALL_IPS);
  // The two cheats differ only in the second argument of store: 0 makes a code cheat, which joins
  // main's patch set once it is switched on, and 1 makes a memory cheat.
  lib.file("ModA", "cheats/AAAAAAAAAAAAAAAA.txt",
           "[Code]\n" + cheat_line(store(4, 0, 0x1134, {0xD503201F})) + "[Mem]\n" +
               cheat_line(store(4, 1, 0x1134, {0xD503201F})));
  // 16 digits that are not the start of main's id: not read.
  lib.file("ModA", "cheats/BBBBBBBBBBBBBBBB.txt", "[Other]\n" + cheat_line(store(4, 0, 0x10, {1})));
  lib.file("ModA", "cheats/short.txt", "[Other]\n" + cheat_line(store(4, 0, 0x10, {1})));

  ModsView view = scan(lib);
  const ModEntry& a = view.mods[0];
  ASSERT_EQ(a.cheats.size(), 2u);
  EXPECT_EQ(a.cheats[0].title, "Code");
  EXPECT_EQ(a.cheats[0].kind, "code");
  EXPECT_EQ(a.cheats[0].file, "AAAAAAAAAAAAAAAA.txt");
  EXPECT_FALSE(a.cheats[0].enabled);
  EXPECT_EQ(a.caps.cheats_code, 1u);
  EXPECT_EQ(a.caps.cheats_mem, 1u);
  EXPECT_EQ(view.rebuild_modules, std::vector<std::string>{"main"});

  // The engine recorded the patch set: nothing to rebuild.
  lib.applied(R"({"modules":{"main":"15cd23800ba2cd03a72c8f422594f136009fee5de85a74cc84cb02d97a1487a0"}})");
  view = scan(lib);
  EXPECT_FALSE(view.needs_rebuild);
  EXPECT_FALSE(view.mods[0].pending_rebuild);

  // Switching the code cheat on changes main's hash until the next build records it.
  lib.cheats_enabled("ModA\tCode\nModA\tMem\n");
  view = scan(lib);
  EXPECT_TRUE(view.mods[0].cheats[0].enabled);
  EXPECT_TRUE(view.needs_rebuild);
  EXPECT_TRUE(view.mods[0].pending_rebuild);
  // The same file with a byte that is not UTF-8 is unreadable: it enables nothing.
  lib.cheats_enabled("ModA\tCode\nModA\tMem\n# \xFF\n");
  EXPECT_FALSE(scan(lib).mods[0].cheats[0].enabled);
  // The readable file must be back before the new hash is recorded. With the cheats off, main
  // would still hash to the earlier value and the check below would fail.
  lib.cheats_enabled("ModA\tCode\nModA\tMem\n");
  lib.applied(R"({"modules":{"main":"54524d84bec096e2fc0ad6c5a2148ac585b1b3c344727336b5a7095ede8bf861"}})");
  EXPECT_FALSE(scan(lib).needs_rebuild);

  // A disabled mod adds no patch and is never pending.
  lib.ini("[mods]\ndisabled=ModA\n");
  view = scan(lib);
  // The engine's record still holds a hash for main while the set of patches is now empty, so main
  // must be rebuilt to drop them.
  EXPECT_EQ(view.rebuild_modules, std::vector<std::string>{"main"});
  EXPECT_FALSE(view.mods[0].pending_rebuild);
}

TEST(ModScan, SwappingTwoModsThatPatchMainChangesItsHash) {
  Library lib;
  // Both files hold the same bytes, so the two recorded hashes below differ only because of the
  // order of the mods.
  lib.file("ModA", "exefs/" + MAIN_PATCH_NAME, SMALL_IPS);
  lib.file("ModB", "exefs/" + MAIN_PATCH_NAME, SMALL_IPS);
  lib.ini("[mods]\norder=ModB,ModA\n");
  lib.applied(R"({"modules":{"main":"b5be7ddb769520fba9003c46a039423f444c42801e10482ef424988f6a3dbc43"}})");
  EXPECT_FALSE(scan(lib).needs_rebuild);
  lib.ini("[mods]\norder=ModA,ModB\n");
  EXPECT_EQ(scan(lib).rebuild_modules, std::vector<std::string>{"main"});
  lib.applied(R"({"modules":{"main":"2579dcf2a0e81649a9e7e8e877b5e40370e6384199190aa8a98dc979814b6306"}})");
  EXPECT_FALSE(scan(lib).needs_rebuild);
}

TEST(ModScan, LinksInsideLayersAreBounded) {
  QM4_SKIP_WITHOUT_LINKS();
  Library lib;
  lib.file("m", "romfs/real.bin");
  // A loop, a link to the root, a link to a file and a hidden folder.
  lib.link(lib.mod("m") / "romfs", lib.mod("m") / "romfs/loop");
  // Following this link would walk the whole file system. Links to folders below the layer root
  // are not entered, while a link to a file counts under its own name, lowered to alias.bin.
  lib.link("/", lib.mod("m") / "romfs/root");
  lib.link(lib.mod("m") / "romfs/real.bin", lib.mod("m") / "romfs/Alias.BIN");
  lib.file("m", "romfs/.git/config");
  lib.link(lib.mod("m") / "romfs/missing", lib.mod("m") / "romfs/dangling");
  EXPECT_EQ(mods::layer_file_set(lib.mod("m") / "romfs"), (std::set<std::string>{"alias.bin", "real.bin"}));

  // A layer root reached through a link into another mod still yields its
  // keys and conflicts with that mod.
  lib.link(lib.mod("m") / "romfs", lib.mod("n") / "romfs");
  ModsView view = scan(lib);
  EXPECT_EQ(conflict_paths(view), (std::vector<std::string>{"alias.bin", "real.bin"}));
}

TEST(ModScan, NamesTheListsCannotHoldAreLeftOut) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names hold no tab and are always Unicode";
#endif
  Library lib;
  // A comma splits the order list, whitespace at the ends of an entry is trimmed, and a tab
  // separates folder from title in the file of enabled cheats. Such names could not be written and
  // read back. The name with \xFF is not valid UTF-8.
  for (const char* name : {"fine", "a,b", " lead", "tab\tname", "bad\xFFname", "nbsp\xC2\xA0"}) lib.folder(name);
  std::vector<std::string> left_out;
  ModsView view = scan(lib, &left_out);
  EXPECT_EQ(folders_of(view), std::vector<std::string>{"fine"});
  EXPECT_EQ(left_out.size(), 5u);
  EXPECT_TRUE(fs::is_directory(lib.mod("a,b")));
}

TEST(ModScan, SerializedKeyOrder) {
  Library lib;
  lib.file("m", "mod.json", R"({"name":"N","options":{"o":{"values":{"x":"p"}}}})");
  lib.file("m", "cheats/AAAAAAAAAAAAAAAA.txt", "[T]\n" + cheat_line(store(4, 1, 0, {1})));
  lib.file("m", "romfs/a");
  lib.file("z", "romfs/a");
  lib.file("bad", "mod.json", "[]");
  // The path is pasted into the JSON text without escaping. The generic form has forward slashes,
  // so no backslash from a Windows path needs one.
  const std::string dir = lib.mods().generic_string();
  // Comparing the whole dump fixes the order of the keys, and also that absent values are written
  // as null and empty lists as [] instead of being omitted.
  const std::string expected =
      R"({"mods_dir":")" + dir +
      R"(","game_running":false,"needs_rebuild":false,"rebuild_modules":[],"mods":[)"
      R"({"folder":"bad","enabled":true,"rank":1,"meta":null,"meta_error":"mod.json must be a JSON object",)"
      R"("version_mismatch":false,"caps":{"romfs":false,"archive":false,"code_patches":0,"unmatched_patches":0,)"
      R"("cheats_mem":0,"cheats_code":0},"pending_rebuild":false,"options":[],"cheats":[],"conflict_count":0,)"
      R"("conflicts":[]},)"
      R"({"folder":"m","enabled":true,"rank":2,"meta":{"name":"N","version":"","game":"","author":"",)"
      R"("description":""},"meta_error":null,"version_mismatch":false,"caps":{"romfs":true,"archive":false,)"
      R"("code_patches":0,"unmatched_patches":0,"cheats_mem":1,"cheats_code":0},"pending_rebuild":false,)"
      R"("options":[{"key":"o","label":"o","hint":"","kind":"select","value":"x","path":"p",)"
      R"("choices":[{"id":"x","label":"x","path":"p"}],"unsafe_path":false}],)"
      R"("cheats":[{"title":"T","kind":"memory","enabled":false,"file":"AAAAAAAAAAAAAAAA.txt"}],)"
      R"("conflict_count":1,"conflicts":[{"path":"a","role":"wins","peer":"z"}]},)"
      R"({"folder":"z","enabled":true,"rank":3,"meta":null,"meta_error":null,"version_mismatch":false,)"
      R"("caps":{"romfs":true,"archive":false,"code_patches":0,"unmatched_patches":0,"cheats_mem":0,)"
      R"("cheats_code":0},"pending_rebuild":false,"options":[],"cheats":[],"conflict_count":1,)"
      R"("conflicts":[{"path":"a","role":"loses","peer":"m"}]}],)"
      R"("conflicts":[{"path":"a","winner":"m","losers":["z"]}]})";
  EXPECT_EQ(mods::serialize_mods_view(scan(lib)).dump(), expected);
}

}  // namespace
