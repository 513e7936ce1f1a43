/*
 * Runs the launcher's path rules against real folder trees in temporary directories: which folder
 * counts as the repository, and where the game, executable, log and unpacked package then lie. The
 * cases place marker files, take a layout from repo_of or layout_of, and compare the resulting
 * paths. The same settings give different answers in a checkout and in a release package, which is
 * recognised by the file tools/python/python.exe inside the launcher folder. The remaining cases
 * cover the text rules the paths lean on: trimming, display forms and the replacement of invalid
 * UTF-8.
 */
#include "core/layout.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fake_host.h"
#include "common/layout_fixture.h"
#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "core/text.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using core::Config;

using test_support::layout_of;
using test_support::make_release;
using test_support::make_repo;
// Only the presence of the file matters to the marker checks. Callers rely on missing parent
// folders being made.
void touch(const fs::path& file) { test_support::write_text(file); }

// The repository a command resolves from `launcher` with `repo_dir` set;
// nothing when it answers the repository text.
std::optional<fs::path> repo_of(const fs::path& launcher, const std::string& repo_dir) {
  Config c;
  c.repo_dir = repo_dir;
  auto layout = core::resolve_layout(launcher, c);
  if (!layout) {
    // A failure for another reason, such as a NUL in a setting, fails the test here instead of
    // passing as "no repository".
    EXPECT_EQ(layout.error(), core::REPO_NOT_FOUND);
    return std::nullopt;
  }
  return layout->repo;
}

TEST(Layout, RepositoryNeedsBothMarkersAsFiles) {
  test_support::TempDir t;
  const fs::path dir = t.path();
  EXPECT_FALSE(core::is_repo_root(dir));
  touch(dir / "qm4/recomp/qm4va2/config.py");
  EXPECT_FALSE(core::is_repo_root(dir));
  // A folder bearing the second marker's name must not count. It is removed again before the real
  // file can be written at the same path.
  fs::create_directories(dir / "third_party/jorv-recomp/runtime/CMakeLists.txt");
  EXPECT_FALSE(core::is_repo_root(dir));
  fs::remove(dir / "third_party/jorv-recomp/runtime/CMakeLists.txt");
  touch(dir / "third_party/jorv-recomp/runtime/CMakeLists.txt");
  EXPECT_TRUE(core::is_repo_root(dir));
}

TEST(Layout, ReleaseMarkerAsAFolderIsACheckout) {
  test_support::TempDir t;
  const fs::path launcher = t.path() / "pkg";
  fs::create_directories(launcher / "tools/python/python.exe");
  EXPECT_FALSE(repo_of(launcher, ""));
  // With the marker being a folder, pkg is treated as a checkout and its ancestors are searched,
  // so markers placed in the parent are now found.
  make_repo(t.path());
  EXPECT_EQ(repo_of(launcher, ""), t.path());
}

TEST(Layout, ReleaseIgnoresTheRepositorySetting) {
  test_support::TempDir t;
  const fs::path launcher = t.path() / "pkg";
  make_release(launcher);
  // The setting points at a folder that does not exist, which would be an error in a checkout. In
  // a release the launcher folder is the repository whatever the setting says.
  EXPECT_EQ(repo_of(launcher, (t.path() / "elsewhere").string()), launcher);
  EXPECT_EQ(layout_of(launcher).game, launcher);
  Config c;
  c.repo_dir = (t.path() / "elsewhere").string();
  c.game_dir = (launcher / "g").string();
  const core::Layout layout = layout_of(launcher, c);
  EXPECT_EQ(layout.repo, launcher);
  // In a release the executable and the setup log move with game_dir. The checkout case further
  // down keeps both in the repository tree.
  EXPECT_EQ(core::game_executable(layout), launcher / "g" / "qm4.exe");
  EXPECT_EQ(core::setup_log_path(layout), launcher / "g" / "setup.log");
}

TEST(Layout, SetRepositoryThatFailsIsNotSearchedPast) {
  test_support::TempDir t;
  const fs::path repo = t.path() / "repo";
  make_repo(repo);
  const fs::path launcher = repo / "build" / "bin";
  fs::create_directories(launcher);
  const fs::path half = t.path() / "half";
  touch(half / "qm4/recomp/qm4va2/config.py");
  // The launcher sits inside a valid repository, yet a set folder with one of two markers gives an
  // error. Falling back to the search would quietly use a repository other than the one chosen.
  EXPECT_FALSE(repo_of(launcher, half.string()));
  EXPECT_EQ(repo_of(launcher, ""), repo);
  // Only spaces: not set, so the search runs.
  EXPECT_EQ(repo_of(launcher, "   \t "), repo);
  // A set one is trimmed before the test.
  const fs::path other = t.path() / "other";
  make_repo(other);
  // The trailing bytes are U+3000, the ideographic space, so trimming has to go beyond ASCII.
  EXPECT_EQ(repo_of(launcher, "  " + other.string() + "\xE3\x80\x80"), other);
}

TEST(Layout, SearchReachesTheSeventhAncestorButNotTheEighth) {
  test_support::TempDir t;
  const fs::path repo = t.path() / "repo";
  make_repo(repo);
  fs::path seventh = repo;
  // Builds repo/d0/.../d6, whose seventh ancestor is repo. Adding d7 puts repo at the eighth, one
  // step past the limit.
  for (int i = 0; i < 7; ++i) seventh /= "d" + std::to_string(i);
  fs::create_directories(seventh / "d7");
  EXPECT_EQ(repo_of(seventh, ""), repo);
  EXPECT_FALSE(repo_of(seventh / "d7", ""));
}

TEST(Layout, GameAndUnpackFolders) {
  test_support::TempDir t;
  const fs::path repo = t.path() / "repo";
  const fs::path launcher = repo / "bin";
  fs::create_directories(launcher);
  make_repo(repo);
  EXPECT_EQ(layout_of(launcher).game, repo / "work" / "play");

  Config c;
  c.game_dir = "  /g/x \n";
  EXPECT_EQ(layout_of(launcher, c).game, fs::path("/g/x"));
  // In a checkout game_dir moves only the play folder: the executable stays in the build tree and
  // the log in work.
  EXPECT_EQ(core::game_executable(layout_of(launcher, c)), repo / "qm4/build/301/boot-mirel/qm4.exe");
  EXPECT_EQ(core::setup_log_path(layout_of(launcher, c)), repo / "work" / "setup.log");
  EXPECT_EQ(core::nup_unpack_dir(layout_of(launcher, c)), repo / "game" / "nup_dump");
  c.unpack_dir = " /big ";
  // A chosen unpack folder gets a qm4-nup subfolder, so unpacked files do not mix with what the
  // user already keeps in /big.
  EXPECT_EQ(core::nup_unpack_dir(layout_of(launcher, c)), fs::path("/big/qm4-nup"));

  const fs::path pkg = t.path() / "pkg";
  make_release(pkg);
  EXPECT_EQ(core::nup_unpack_dir(layout_of(pkg, c)), fs::path("/big/qm4-nup"));
  c.unpack_dir = "";
  // Without an unpack folder a release unpacks below the game folder, /g/x here, and below the
  // package itself once game_dir is empty too. A checkout used repo/game/nup_dump although
  // game_dir was set.
  EXPECT_EQ(core::nup_unpack_dir(layout_of(pkg, c)), fs::path("/g/x/nup_dump"));
  c.game_dir = "";
  EXPECT_EQ(core::nup_unpack_dir(layout_of(pkg, c)), pkg / "nup_dump");
}

// A record holding a NUL in a folder setting is refused by the file reader and
// every command; built by hand, it is refused where a layout is resolved, and
// its folder never names the shorter path the system would read.
TEST(Layout, AFolderSettingHoldingANulNeverNamesAShorterPath) {
  test_support::TempDir t;
  const fs::path pkg = t.path() / "pkg";
  make_release(pkg);
  // The explicit length keeps the text after the NUL; building from the bare pointer would stop at
  // "/victim" and test nothing.
  const std::string cut("/victim\0/anything", 18);
  Config c;
  c.game_dir = cut;
  auto layout = core::resolve_layout(pkg, c);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error(), "The path holds a NUL character.");
  c.game_dir = "";
  c.unpack_dir = cut;
  // The unusable setting is treated as unset, giving the default folder. The layout is assembled
  // directly, so nup_unpack_dir is tested without resolve_layout in front of it.
  EXPECT_EQ(core::nup_unpack_dir(core::Layout{pkg, c, pkg / "tools", pkg, pkg}), pkg / "nup_dump");
}

TEST(Layout, TrimmingKnowsUnicodeWhiteSpace) {
  // The outer characters are a no-break space (U+00A0), a tab and a line separator (U+2028). The
  // space between a and b stays, since only the ends are trimmed.
  EXPECT_EQ(core::trim_setting("\xC2\xA0 a b\t\xE2\x80\xA8"), "a b");
  EXPECT_EQ(core::trim_setting("\xE3\x80\x80"), "");
  // A byte-order mark is not white space; neither is an invalid byte.
  EXPECT_EQ(core::trim_setting("\xEF\xBB\xBF"), "\xEF\xBB\xBF");
  EXPECT_EQ(core::trim_setting(" \xFF "), "\xFF");
  EXPECT_FALSE(core::setting_is_set(" \n\r\t"));
}

TEST(Layout, DisplayPath) {
  // Here a backslash belongs to the name.
  EXPECT_EQ(core::display_path("/a/b\\c"), "/a/b\\c");
  // The stray 0xFF becomes U+FFFD, while the valid two-byte character after it is kept.
  EXPECT_EQ(core::display_path("/a/\xFF\xC3\xA9"), "/a/\xEF\xBF\xBD\xC3\xA9");
  EXPECT_EQ(core::display_path_windows("D:\\Games\\QM4"), "D:/Games/QM4");
  EXPECT_EQ(core::display_path_windows("D:/Games/QM4"), "D:/Games/QM4");
  // 0x80 cannot follow 0xE0 in UTF-8, so the two bytes are separate errors and give two
  // replacements.
  EXPECT_EQ(core::display_path_windows("C:\\\xE0\x80x"), "C:/\xEF\xBF\xBD\xEF\xBF\xBDx");
}

// Bytes that begin a valid sequence are replaced together, so E2 82 gives one mark. In ED A0 80
// the second byte is already impossible after ED, so each of the three bytes gets its own; F4 90
// 80 80 gives four for the same reason.
TEST(Layout, LossyTextReplacesMaximalInvalidParts) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                                              // truncated: one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                                            // broken in the middle
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::utf8_lossy(in), out);
}

TEST(Layout, OverviewWithAndWithoutRepository) {
  test_support::TempDir t;
  const fs::path repo = t.path() / "repo";
  make_repo(repo);
  const fs::path launcher = repo / "bin";
  fs::create_directories(launcher);

  Config c;
  c.repo_dir = "  C:\\nowhere\\ ";
  // When the repository fails, the setting is echoed exactly as typed, spaces included, and the
  // paths that depend on it stay empty.
  EXPECT_EQ(nlohmann::ordered_json(core::get_overview(launcher, c)).dump(),
            R"({"repo_dir":"  C:\\nowhere\\ ","repo_ok":false,"game_dir":"","exe":"","exe_exists":false})");

  c.repo_dir = "";
  auto o = core::get_overview(launcher, c);
  EXPECT_TRUE(o.repo_ok);
  EXPECT_EQ(o.repo_dir, repo.string());
  EXPECT_EQ(o.game_dir, (repo / "work/play").string());
  EXPECT_FALSE(o.exe_exists);
  touch(core::build_output_exe(repo));
  EXPECT_TRUE(core::get_overview(launcher, c).exe_exists);
}

TEST(Layout, StartPage) {
  test_support::ScopedEnv env;
  env.set("QM4_LAUNCHER_PAGE", "mods");
  EXPECT_EQ(core::start_page(), "mods");
  // A value that is not valid UTF-8 is treated like an unset variable.
  env.set("QM4_LAUNCHER_PAGE", "\xFF");
  EXPECT_FALSE(core::start_page());
  env.set("QM4_LAUNCHER_PAGE", nullptr);
  EXPECT_FALSE(core::start_page());
}

TEST(ReleaseTools, FollowsTheMarkerFile) {
  test_support::TempDir temp;
  const fs::path root = temp.path() / "launcher";
  EXPECT_FALSE(core::release_tools_dir(root));
  // An empty file is enough, as the marker is tested for existence and not for content.
  test_support::write_text(root / "tools/python/python.exe", "");
  EXPECT_EQ(core::release_tools_dir(root), root / "tools");
}

}  // namespace
