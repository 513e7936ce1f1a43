/*
 * Tests copying a folder into the mods folder as a new mod, and opening the folder of an installed
 * mod. The install tests build a source in one temporary folder and a game with its mods folder in
 * another, run the copy and compare both the exact message and what is left on disk. A refused or
 * failed install must leave nothing new in the mods folder. The open tests pass a callback in
 * place of the system's opener, so they can tell which path would be opened and that a refused
 * name opens none.
 */
#include "mods/folders.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/free_space.h"
#include "common/layout_fixture.h"
#include "common/links.h"
#include "mods/library.h"
#include "platform/path.h"

namespace {

namespace fs = std::filesystem;
using namespace mods_test;
using test_support::read_bytes;
using test_support::write_text;

// Takes the list the install hands to its callback and drops it; no test here looks at it.
void no_left_out(const std::vector<std::string>&) {}

class InstallModFolder : public ::testing::Test {
 protected:
  Library lib;
  // Holds the sources, apart from the game folder, so that what appears among the mods can only
  // come from an install.
  test_support::TempDir outside;

  // The real free space is the default; a test that needs a certain amount passes a probe with a
  // fixed answer.
  Result<mods::ModsView> install(const std::string& source,
                                 const platform::FreeSpaceProbe& free_space = platform::free_space) {
    mods::ModuleIds ids = Library::ids();
    // Library::ids() names no folder. The root set here is what leads the install to this
    // library's mods folder.
    ids.root = lib.game();
    return mods::install_mod_folder(ids, source, no_left_out, free_space);
  }
  // The mods folder's entries, hidden ones included.
  std::vector<std::string> in_mods() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(lib.mods())) names.push_back(e.path().filename().string());
    // The directory iterator gives no fixed order, so the names are sorted before tests compare
    // whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Links are replaced by what they point to, since the copy must stand by itself when the source or
// a link's target is gone.
TEST_F(InstallModFolder, CopiesTheTreeWithLinksFollowedAndAnswersTheView) {
  QM4_SKIP_WITHOUT_LINKS();
  const fs::path src = outside.path() / "Cool Mod";
  write_text(src / "romfs/data/a.bin", "A");
  write_text(src / "mod.json", R"({"name": "Cool"})");
  write_text(outside.path() / "shared/tex.bin", "T");
  fs::create_symlink(outside.path() / "shared/tex.bin", src / "romfs/data/tex.bin");
  fs::create_symlink(outside.path() / "shared", src / "romfs/shared");
  // The same folder reached through two links is copied twice.
  fs::create_symlink(outside.path() / "shared", src / "romfs/again");

  // Blanks around the path and the slash at its end are dropped, or the last component would be
  // empty and the copy would have no name.
  auto view = install("  " + src.string() + "/  ");
  ASSERT_TRUE(view) << view.error();
  const fs::path copy = lib.mod("Cool Mod");
  EXPECT_EQ(read_bytes(copy / "romfs/data/a.bin"), "A");
  EXPECT_EQ(read_bytes(copy / "romfs/data/tex.bin"), "T");
  EXPECT_EQ(read_bytes(copy / "romfs/shared/tex.bin"), "T");
  EXPECT_EQ(read_bytes(copy / "romfs/again/tex.bin"), "T");
  // Reading a file follows links, so the content checks above would pass for copied links too.
  // is_symlink looks at the entry itself and tells the two apart.
  EXPECT_FALSE(fs::is_symlink(copy / "romfs/shared"));
  EXPECT_FALSE(fs::is_symlink(copy / "romfs/data/tex.bin"));
  ASSERT_EQ(view->mods.size(), 1u);
  // The folder takes the source's name, "Cool Mod", while the name shown comes from mod.json,
  // "Cool".
  EXPECT_EQ(view->mods[0].folder, "Cool Mod");
  EXPECT_EQ(view->mods[0].meta->name, "Cool");
}

// The copy takes the name of the text's last component, separators at its end
// ignored. A player on Windows gives backslashes, or both kinds.
TEST_F(InstallModFolder, NamesTheCopyAfterTheLastComponent) {
  const fs::path src = outside.path() / "Named Mod";
  write_text(src / "romfs/x.bin");
  const std::string text = platform::to_utf8(src);
  std::vector<std::string> given = {text, text + "/", text + "//"};
#ifdef _WIN32
  std::string slashed = text;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  given.insert(given.end(), {text + "\\", text + "\\/\\", slashed, slashed + "\\"});
#endif
  for (const auto& path : given) {
    auto view = install(path);
    ASSERT_TRUE(view) << path << ": " << view.error();
    ASSERT_EQ(view->mods.size(), 1u) << path;
    EXPECT_EQ(view->mods[0].folder, "Named Mod") << path;
    EXPECT_TRUE(fs::is_regular_file(lib.mod("Named Mod") / "romfs" / "x.bin")) << path;
    // The next spelling gives the same name and would be refused as already taken.
    fs::remove_all(lib.mod("Named Mod"));
  }
}

TEST_F(InstallModFolder, RefusesNamesAndTakenTargetsBeforeCopying) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names hold no tab, quote, colon or bytes that are not UTF-8";
#endif
  lib.folder("Taken");
  // A plain file takes a name as well as a folder does.
  write_text(lib.mods() / "AFile");
  // The names are legal in Linux file systems, so the sources can be made and it is the install
  // that refuses them. The byte E9 alone is not UTF-8; such a name has no text to show and the
  // message quotes an empty one.
  const std::pair<std::string, std::string> cases[] = {
      {".backup", "Invalid mod folder name: '.backup'"},
      {"a,b", "Invalid mod folder name: 'a,b'"},
      {"say \"hi\"", "Invalid mod folder name: 'say \"hi\"'"},
      {"tab\there", "Invalid mod folder name: 'tab\there'"},
      {"del\x7F", "Invalid mod folder name: 'del\x7F'"},
      {"back\\slash", "Invalid mod folder name: 'back\\slash'"},
      {"c:olon", "Invalid mod folder name: 'c:olon'"},
      {"caf\xE9", "Invalid mod folder name: ''"},
      {"Taken", "A mod named 'Taken' already exists in " + lib.mods().string() + "."},
      {"AFile", "A mod named 'AFile' already exists in " + lib.mods().string() + "."},
  };
  for (const auto& [name, why] : cases) {
    const fs::path src = outside.path() / name;
    write_text(src / "romfs/x.bin");
    auto done = install(src.string());
    ASSERT_FALSE(done) << name;
    EXPECT_EQ(done.error(), why);
  }
  // The whole list is compared, so a refused copy left under any other name would show as well.
  EXPECT_EQ(in_mods(), (std::vector<std::string>{"AFile", "Taken"}));
  EXPECT_TRUE(fs::is_empty(lib.mod("Taken")));

  write_text(outside.path() / "plain.txt");
  // A file instead of a folder is refused with the path as it was given.
  EXPECT_EQ(install(outside.path().string() + "/plain.txt").error(),
            "Selected path is not a folder: " + outside.path().string() + "/plain.txt");
  // Blanks trim to nothing, so the message ends after its colon.
  EXPECT_EQ(install("  ").error(), "Selected path is not a folder: ");
}

TEST_F(InstallModFolder, AFailingCopyLeavesNoPartialFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "a FIFO is Linux's own";
#else
  const fs::path src = outside.path() / "Broken";
  write_text(src / "a/first.bin");
  write_text(src / "b/second.bin");
  // Opening a pipe that has no writer would block, so the copy has to look at the type of an entry
  // before it reads it. The regular files beside it give the copy something to write before it
  // fails.
  ASSERT_EQ(::mkfifo((src / "b/pipe").c_str(), 0600), 0);
  auto done = install(src.string());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "cannot copy " + (src / "b/pipe").string() + ": not a regular file");
  // in_mods lists hidden entries too, so a partial copy under a temporary name would be found.
  EXPECT_TRUE(in_mods().empty());

  fs::remove(src / "b/pipe");
  // Links are followed, so one without a target is an error of the whole copy and is not skipped.
  fs::create_symlink(outside.path() / "nowhere", src / "b/dangling");
  done = install(src.string());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "cannot copy " + (src / "b/dangling").string() + ": No such file or directory (os error 2)");
  EXPECT_TRUE(in_mods().empty());
#endif
}

TEST_F(InstallModFolder, StopsBeforeLinksFanOutPastTheFreeSpaceOrTheCap) {
  QM4_SKIP_WITHOUT_LINKS();
  // 512 KiB reached through eight links: 4 MiB to write from a source that
  // holds half a megabyte.
  const fs::path src = outside.path() / "Fan";
  write_text(outside.path() / "shared/tex.bin", std::string(512u << 10, 't'));
  fs::create_directories(src);
  // Each link counts in full, as the copy writes the file once for each: 8 times 512 KiB is 4 MiB.
  for (int i = 0; i < 8; ++i) fs::create_symlink(outside.path() / "shared", src / ("l" + std::to_string(i)));
  {
    // 3 MiB would hold the source six times over but not the 4 MiB that the links make of it. The
    // amount must be counted with links followed.
    auto refused = install(src.string(), test_support::fixed_free_space(3u << 20));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Not enough disk space to copy " + src.string() + ": only 3 MiB is free in " + lib.mods().string() + ".");
    EXPECT_FALSE(fs::exists(lib.mod("Fan")));
  }
  {
    // Exactly the 4 MiB needed is enough: the limit is inclusive.
    auto view = install(src.string(), test_support::fixed_free_space(4u << 20));
    ASSERT_TRUE(view) << view.error();
    fs::remove_all(lib.mod("Fan"));
  }
  // The cap alone, where the free space is not known.
  const fs::path to = outside.path() / "copy";
  // One byte less than the copy needs. The error is the text given with the limit, word for word.
  auto capped = mods::copy_dir_recursive(src, to, {}, {(4u << 20) - 1, "too large"});
  EXPECT_EQ(capped, fail_text("too large"));
  // Another target, so that nothing the capped copy may have left at the first one can matter.
  EXPECT_TRUE(mods::copy_dir_recursive(src, outside.path() / "copy2", {}, {4u << 20, "too large"}));
}

TEST_F(InstallModFolder, NeverCopiesTheModsFolderIntoItselfNorFollowsALoop) {
  // The game folder holds the mods folder; so does "/" through a link.
  write_text(lib.game() / "exefs/main");
  // The copy would go to the mods folder inside its own source, and the walk would then meet what
  // it had just written.
  auto done = install(lib.game().string());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "cannot copy " + lib.game().string() + ": the mods folder lies inside it");
  // The part above needs no links and has already run where they cannot be made.
  QM4_SKIP_WITHOUT_LINKS();

  const fs::path rooted = outside.path() / "Rooted";
  write_text(rooted / "a.bin");
  // Followed like any other link, this one leads to the root of the file system, which holds the
  // mods folder as well. The message names the link and not the source.
  fs::create_symlink("/", rooted / "root");
  done = install(rooted.string());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "cannot copy " + (rooted / "root").string() + ": the mods folder lies inside it");

  const fs::path looped = outside.path() / "Looped";
  write_text(looped / "sub/a.bin");
  // Following it would give sub/back/sub/back without end. A folder is refused only where it holds
  // the link itself; the same folder reached through two links side by side is copied twice, as an
  // earlier test shows.
  fs::create_symlink(looped, looped / "sub/back");
  done = install(looped.string());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "cannot copy " + (looped / "sub/back").string() + ": a link leads back to a folder that holds it");
  EXPECT_TRUE(in_mods().empty());
}

class OpenModFolder : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  // Made from the member above it, as launcher is from this one, so the order of these members
  // must stay.
  fs::path repo = tmp.path() / "repo";
  fs::path launcher = repo / "bin";
  std::vector<fs::path> opened;

  // The layout is resolved again on each call, so a test may create the repository between two
  // calls and the second one finds it.
  Result<void> open(std::string_view name, const core::Config& config = {}) {
    return mods::open_mod_folder(core::resolve_layout(launcher, config), name, [&](const fs::path& p) -> Result<void> {
      opened.push_back(p);
      return {};
    });
  }
};

TEST_F(OpenModFolder, ChecksTheNameFirstThenOpensAnExistingFolder) {
  // No repository yet: an invalid name is still refused as invalid.
  for (const char* name : {"", "  ", ".hidden", "..", "a/b", "a\\b", "c:", "../../etc"})
    EXPECT_EQ(open(name).error(), "Invalid mod folder name.") << name;
  // A valid name gets past the name check and fails later, for want of a repository. This shows
  // that the refusals above come from the names.
  EXPECT_NE(open("Fine").error(), "Invalid mod folder name.");

  test_support::make_repo(repo);
  fs::create_directories(launcher);
  const fs::path mods_dir = repo / "work/play/mods";
  EXPECT_EQ(open("Missing").error(), "Mod folder 'Missing' does not exist.");
  write_text(mods_dir / "AFile");
  // Something with that name exists, but a file is not a mod folder and gets the same answer as a
  // missing one.
  EXPECT_EQ(open("AFile").error(), "Mod folder 'AFile' does not exist.");
  fs::create_directories(mods_dir / "My Mod");
  ASSERT_TRUE(open("My Mod"));
  // One entry after all the calls so far: the refused names and the missing folders did not reach
  // the opener.
  EXPECT_EQ(opened, (std::vector<fs::path>{mods_dir / "My Mod"}));
  // Cut at its NUL, this name would open "My Mod".
  EXPECT_EQ(open(std::string("My Mod\0x", 8)).error(), "Invalid mod folder name.");
  EXPECT_EQ(opened.size(), 1u);

  // The opener's own failure is passed on unchanged.
  auto failing =
      mods::open_mod_folder(core::resolve_layout(launcher, {}), "My Mod",
                            [](const fs::path&) -> Result<void> { return fail_text("Could not open x: y"); });
  EXPECT_EQ(failing.error(), "Could not open x: y");
}

}  // namespace
