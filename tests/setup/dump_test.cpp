#include "setup/dump.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/game_files.h"
#include "common/layout_fixture.h"
#include "core/layout.h"

namespace {

using namespace test_support;
using setup::analyse_dump_folder;
using setup::SupportedBuild;

const std::string GOOD = build_id('A');
const std::string OTHER = build_id('B');

TEST(SupportedBuilds, ParsesLinesAndSkipsTheRest) {
  std::string id_mixed = "0123456789abcdefABCDEF0123456789abcdef01";
  std::string text = id_mixed + "  3.0.1 extra words # comment\r\n" +  //
                     "\n# only a comment\n" +                          //
                     std::string(39, '1') + " short\n" +               //
                     std::string(41, '1') + " long\n" +                //
                     std::string(39, '1') + "g nothex\n" +             //
                     "\t" + std::string(40, 'f') + "\r\n" +            //
                     std::string(40, '2') + "#label-less after cut";
  auto builds = setup::parse_supported_builds(text);
  ASSERT_EQ(builds.size(), 3u);
  EXPECT_EQ(builds[0].id, "0123456789ABCDEFABCDEF0123456789ABCDEF01");
  EXPECT_EQ(builds[0].label, "3.0.1");
  EXPECT_EQ(builds[1].id, std::string(40, 'F'));
  EXPECT_EQ(builds[1].label, "");
  EXPECT_EQ(builds[2].id, std::string(40, '2'));
}

TEST(SupportedBuilds, WordsSplitAtAnyWhiteSpaceTheLineIsTrimmedBy) {
  const std::string id(40, 'a');
  for (const std::string gap : {"\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80", "\t"}) {
    auto builds = setup::parse_supported_builds(id + gap + "3.0.1" + gap + "more\n");
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(builds[0].id, std::string(40, 'A'));
    EXPECT_EQ(builds[0].label, "3.0.1");
  }
}

TEST(SupportedBuilds, UnreadableOrNonUtf8FileIsAnEmptyList) {
  TempDir repo;
  EXPECT_TRUE(setup::read_supported_builds(repo.path()).empty());
  fs::create_directories(repo.path() / "qm4" / "supported_builds.txt");  // a folder in the file's place
  EXPECT_TRUE(setup::read_supported_builds(repo.path()).empty());
  fs::remove(repo.path() / "qm4" / "supported_builds.txt");
  write_supported_builds(repo.path(), GOOD + " 3.0.1\n" + OTHER + " caf\xe9\n");
  EXPECT_TRUE(setup::read_supported_builds(repo.path()).empty());
  write_supported_builds(repo.path(), GOOD + " 3.0.1\n");
  ASSERT_EQ(setup::read_supported_builds(repo.path()).size(), 1u);
}

TEST(UpdateOrder, NumbersLargestFirstThenOthersDescending) {
  struct Case {
    std::vector<std::string> names, sorted;
  };
  const Case cases[] = {
      {{"2", "10", "abc", "Abd", "+3"}, {"10", "+3", "2", "abc", "Abd"}},
      {{"7", "007", "x"}, {"7", "007", "x"}},  // equal numbers keep their order
      {{"007", "7"}, {"007", "7"}},
      {{"-1", "1a", " 1", "+", "1"}, {"1", "1a", "-1", "+", " 1"}},
      {{"18446744073709551616", "18446744073709551615"}, {"18446744073709551615", "18446744073709551616"}},
      {{"ab", "abc"}, {"abc", "ab"}},
  };
  for (const auto& c : cases) {
    auto names = c.names;
    std::stable_sort(names.begin(), names.end(), setup::update_before);
    EXPECT_EQ(names, c.sorted);
  }
}

std::vector<std::pair<std::string, bool>> checks_of(const setup::DumpCandidate& c) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& k : c.checks) out.emplace_back(k.label, k.ok);
  return out;
}

TEST(DumpCandidate, ChecksInOrderWithTheDecryptionAndVersionChecksOnlyWhenTheyApply) {
  const std::vector<SupportedBuild> builds = {{GOOD, "3.0.1"}, {OTHER, "3.0.2"}};
  const std::vector<SupportedBuild> other_only = {{OTHER, "3.0.2"}};
  struct Case {
    const char* what;
    void (*damage)(const fs::path&);
    const std::vector<SupportedBuild>* builds;
    std::size_t count;
    std::vector<std::string> failed;
  };
  const std::vector<SupportedBuild> none;
  const Case cases[] = {
      {"complete and supported", [](const fs::path&) {}, &builds, 10, {}},
      {"not listed", [](const fs::path&) {}, &other_only, 10, {"supported version (3.0.2)"}},
      {"no list, no version check", [](const fs::path&) {}, &none, 9, {}},
      {"no main", [](const fs::path& d) { fs::remove(d / "exefs/main"); }, &builds, 8, {"exefs/main"}},
      {"main is a folder",
       [](const fs::path& d) {
         fs::remove(d / "exefs/main");
         fs::create_directories(d / "exefs/main");
       },
       &builds,
       8,
       {"exefs/main"}},
      {"encrypted main",
       [](const fs::path& d) { write_text(d / "exefs/main", nso_header(GOOD, "NCA3")); },
       &builds,
       9,
       {"exefs/main is decrypted"}},
      {"main shorter than the header",
       [](const fs::path& d) { write_text(d / "exefs/main", "NSO0" + std::string(79, 'x')); },
       &builds,
       9,
       {"exefs/main is decrypted"}},
      {"main exactly the header",
       [](const fs::path& d) { write_text(d / "exefs/main", nso_header(GOOD).substr(0, 84)); },
       &builds,
       10,
       {}},
      {"dangling subsdk3 and romfs a file",
       [](const fs::path& d) {
         fs::remove(d / "exefs/subsdk3");
         fs::create_symlink(d / "gone", d / "exefs/subsdk3");
         fs::remove(d / "romfs");
         write_text(d / "romfs", "x");
       },
       &builds,
       10,
       {"exefs/subsdk3", "romfs/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_game_files(dir.path(), GOOD);
    c.damage(dir.path());
    auto cand = setup::check_dump_candidate("folder", "", dir.path(), *c.builds);
    auto checks = checks_of(cand);
    ASSERT_EQ(checks.size(), c.count);
    std::vector<std::string> labels, failed;
    for (const auto& [label, ok] : checks) {
      labels.push_back(label);
      if (!ok) failed.push_back(label);
    }
    std::vector<std::string> expected = {"exefs/main",    "exefs/sdk",     "exefs/subsdk0",
                                         "exefs/subsdk1", "exefs/subsdk2", "exefs/subsdk3",
                                         "exefs/rtld",    "romfs/",        "exefs/main is decrypted"};
    expected.push_back(c.builds == &other_only ? "supported version (3.0.2)" : "supported version (3.0.1 or 3.0.2)");
    expected.resize(c.count);
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(cand.ok, c.failed.empty());
    EXPECT_EQ(cand.exefs, dir.path() / "exefs");
  }
}

class DumpFolder : public ::testing::Test {
 protected:
  TempDir dir;
  const fs::path& d() const { return dir.path(); }
  std::vector<SupportedBuild> builds = {{GOOD, "3.0.1"}};
};

const char* const NO_CANDIDATE =
    "This folder has no exefs/ folder, and no base/ or updates/ folder holding one. Pick the folder of your dump that "
    "contains exefs/ and romfs/.";
const char* const WRONG_VERSION =
    "These game files are a different version from the one this recomp supports. Dump the supported update.";
const char* const NOT_USABLE =
    "No usable game files found. The folder needs exefs/ (main, sdk, subsdk0, subsdk1, subsdk2, rtld, decrypted) and "
    "romfs/.";

TEST_F(DumpFolder, BlankMissingOrFileFolderGivesOneMessageAndNoCandidates) {
  write_text(d() / "file", "x");
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {{"", "No folder chosen yet."},
                        {"  \t ", "No folder chosen yet."},
                        {(d() / "missing").string(), "That folder does not exist or cannot be read."},
                        {(d() / "file").string(), "That folder does not exist or cannot be read."},
                        {d().string(), NO_CANDIDATE}};
  for (const auto& c : cases) {
    auto check = analyse_dump_folder(c.text, builds);
    EXPECT_EQ(check.errors, std::vector<std::string>{c.error}) << c.text;
    EXPECT_TRUE(check.candidates.empty());
    EXPECT_EQ(check.exists, c.error == NO_CANDIDATE);
  }
}

TEST_F(DumpFolder, CandidatesInOrderAndTheFirstPassingIsChosen) {
  make_game_files(d(), OTHER);  // the folder itself: wrong version
  for (const char* v : {"abc", "2", "10"}) make_game_files(d() / "updates" / v, GOOD);
  write_text(d() / "updates" / "99", "a file, not an update");
  make_game_files(d() / "base", GOOD);
  auto check = analyse_dump_folder("  " + d().string() + " ", builds);
  std::vector<std::string> order;
  for (const auto& c : check.candidates) order.push_back(c.kind + ":" + c.version);
  EXPECT_EQ(order, (std::vector<std::string>{"folder:", "update:10", "update:2", "update:abc", "base:"}));
  ASSERT_TRUE(check.chosen);
  EXPECT_EQ(check.chosen->path, d() / "updates" / "10");
  EXPECT_TRUE(check.errors.empty());
  EXPECT_EQ(check.folder, d());
}

TEST_F(DumpFolder, MessageWhenNothingPasses) {
  make_game_files(d() / "base", OTHER);  // only the version fails
  make_game_files(d() / "updates" / "1", GOOD);
  fs::remove_all(d() / "updates" / "1" / "romfs");  // only romfs fails
  EXPECT_EQ(analyse_dump_folder(d().string(), builds).errors, std::vector<std::string>{WRONG_VERSION});
  fs::remove_all(d() / "base" / "romfs");
  EXPECT_EQ(analyse_dump_folder(d().string(), {}).errors, std::vector<std::string>{NOT_USABLE});
}

TEST_F(DumpFolder, UsableDlcFoldersAreListedInUpperCase) {
  make_game_files(d(), GOOD);
  fs::create_directories(d() / "dlc" / "0100aaaa0000b001" / "1" / "romfs");   // numbered sub-folder
  fs::create_directories(d() / "dlc" / "0100AAAA0000B000" / "romfs");         // own romfs
  fs::create_directories(d() / "dlc" / "0100aaaa0000b002" / "a1" / "romfs");  // not a number
  fs::create_directories(d() / "dlc" / "0100aaaa0000b02" / "romfs");          // 15 digits
  fs::create_directories(d() / "dlc" / "0100aaaa0000b0g3" / "romfs");         // not hexadecimal
  fs::create_directories(d() / "dlc" / "0100aaaa0000b004");                   // empty
  write_text(d() / "dlc" / "0100aaaa0000b005", "file");
  auto check = analyse_dump_folder(d().string(), builds);
  EXPECT_EQ(check.dlc, (std::vector<std::string>{"0100AAAA0000B000", "0100AAAA0000B001"}));
  EXPECT_EQ(check.dlc_dir, d() / "dlc");

  // No candidate: no DLC scan.
  TempDir bare;
  fs::create_directories(bare.path() / "dlc" / "0100AAAA0000B000" / "romfs");
  write_text(bare.path() / "updates" / "1", "file");
  auto none = analyse_dump_folder(bare.path().string(), builds);
  EXPECT_EQ(none.errors, std::vector<std::string>{NO_CANDIDATE});
  EXPECT_TRUE(none.dlc.empty());
  EXPECT_FALSE(none.dlc_dir);
}

TEST_F(DumpFolder, JsonKeysInOrderWithDisplayPaths) {
  make_game_files(d() / "base", GOOD);
  auto j = nlohmann::ordered_json(analyse_dump_folder(d().string(), builds));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "exists", "errors", "candidates", "chosen", "dlc_dir", "dlc"}));
  EXPECT_EQ(j["dlc_dir"], nullptr);
  std::string base = (d() / "base").string();
  EXPECT_EQ(j["chosen"].dump(), nlohmann::ordered_json({{"kind", "base"},
                                                        {"version", ""},
                                                        {"path", base},
                                                        {"exefs", base + "/exefs"},
                                                        {"romfs", base + "/romfs"},
                                                        {"ok", true},
                                                        {"checks", j["candidates"][0]["checks"]}})
                                    .dump());
  EXPECT_EQ(j["candidates"][0]["checks"][0].dump(), R"({"label":"exefs/main","ok":true})");
}

}  // namespace

namespace {

class BuildContextTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path launcher = dir.path() / "bin";
  fs::path repo = dir.path() / "repo";
  fs::path dump = dir.path() / "dump";
  void SetUp() override {
    fs::create_directories(launcher);
    make_repo(repo);
    write_supported_builds(repo, GOOD + " 3.0.1\n");
    make_game_files(dump / "base", GOOD);
    fs::create_directories(dump / "dlc" / "0100AAAA0000B000" / "romfs");
  }
  core::Config config(std::string dump_dir) {
    core::Config c;
    c.repo_dir = repo.string();
    c.dump_dir = std::move(dump_dir);
    return c;
  }
};

TEST_F(BuildContextTest, RefusalsInOrder) {
  struct Case {
    std::string repo_dir, dump_dir, error;
  };
  std::string missing = " " + (dir.path() / "missing").string() + " ";
  const Case cases[] = {
      {repo.string(), " \t", "Choose your game files first."},
      {repo.string(), missing,
       "The game files at " + missing + " are not usable: That folder does not exist or cannot be read."},
  };
  for (const auto& c : cases) {
    core::Config cfg = config(c.dump_dir);
    cfg.repo_dir = c.repo_dir;
    auto ctx = setup::load_build_context(layout_of(launcher, cfg));
    ASSERT_FALSE(ctx);
    EXPECT_EQ(ctx.error(), c.error);
  }
}

TEST_F(BuildContextTest, CheckoutAndReleaseContexts) {
  core::Config cfg = config(dump.string());
  cfg.no_streamline = true;
  auto ctx = setup::load_build_context(layout_of(launcher, cfg));
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->layout.repo, repo);
  EXPECT_EQ(ctx->exefs, dump / "base" / "exefs");
  EXPECT_EQ(ctx->romfs, dump / "base" / "romfs");
  EXPECT_EQ(ctx->dlc, dump / "dlc");
  EXPECT_TRUE(ctx->layout.config.no_streamline);

  // A release package is its own repository: the supported builds are read there.
  make_release(launcher);
  write_supported_builds(launcher, GOOD + " 3.0.1\n");
  write_supported_builds(repo, "");
  auto release = setup::load_build_context(layout_of(launcher, cfg));
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->layout.repo, launcher);
}

TEST_F(BuildContextTest, SaveDumpStoresTheTrimmedFolderOnlyWhenUsable) {
  const core::Places places{launcher, dir.path() / "config"};
  ASSERT_TRUE(core::save_config(places, config("")));
  // A backslash is part of a folder name here and must survive the round trip.
  fs::path odd = dir.path() / "my dump\\2";
  make_game_files(odd, GOOD);

  auto bad = setup::save_dump(places, layout_of(launcher, core::load_config(places)), dir.path() / "missing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "That folder does not exist or cannot be read.");
  EXPECT_EQ(core::load_config(places).dump_dir, "");
  // Cut at its NUL, this text would name the usable folder.
  auto cut = setup::save_dump(places, layout_of(launcher, core::load_config(places)),
                              odd.string() + std::string("\0/elsewhere", 11));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "The path holds a NUL character.");
  EXPECT_EQ(core::load_config(places).dump_dir, "");

  auto saved = setup::save_dump(places, layout_of(launcher, core::load_config(places)), "  " + odd.string() + "\t");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(nlohmann::ordered_json(*saved)["path"], odd.string());
  EXPECT_EQ(core::load_config(places).dump_dir, odd.string());
  EXPECT_TRUE(setup::load_build_context(layout_of(launcher, core::load_config(places))));
}

}  // namespace
