/*
 * Runs clean_update_leftovers on a scratch launcher folder and checks which entries under update
 * are gone afterwards. The file that release_layout writes decides whether the cleaner acts at
 * all, so the tests that expect deletions create it first. Paths are given relative to root, and
 * the helpers add root themselves. A nullopt result means there is nothing to report; a backup
 * that has to stay produces a note instead.
 */
#include "update/leftovers.h"

#include <gtest/gtest.h>

#include <string>

#include "common/bind_mounts.h"
#include "common/file_bytes.h"
#include "common/temp_dir.h"

namespace update {
namespace {

namespace fs = std::filesystem;

class UpdateLeftovers : public test_support::TempDirTest {
 protected:
  const fs::path& root = m_dir;
  void release_layout() { touch("tools/python/python.exe"); }
  void touch(const std::string& rel) { test_support::write_text(root / rel); }
  // symlink_status does not follow links, so a link counts as present even when its target is
  // missing.
  bool exists(const std::string& rel) { return fs::exists(fs::symlink_status(root / rel)); }
};

TEST_F(UpdateLeftovers, CheckoutKeepsEverything) {
  touch("update/old/a");
  touch("update/stage/b");
  touch("update/a.part");
  EXPECT_EQ(clean_update_leftovers(root), std::nullopt);
  EXPECT_TRUE(exists("update/old/a"));
  EXPECT_TRUE(exists("update/stage/b"));
  EXPECT_TRUE(exists("update/a.part"));
}

TEST_F(UpdateLeftovers, ReleaseMarkerMustBeAFile) {
  // A folder with the marker's name does not make this a release layout, so the .part file must
  // survive.
  fs::create_directories(root / "tools/python/python.exe");
  touch("update/a.part");
  EXPECT_EQ(clean_update_leftovers(root), std::nullopt);
  EXPECT_TRUE(exists("update/a.part"));
}

TEST_F(UpdateLeftovers, OnlyLeftoversGoAndAnEmptyFolderWithThem) {
  release_layout();
  touch("update/old/deep/a");
  touch("update/stage/b");
  touch("update/launcher.zip.part");
  EXPECT_EQ(clean_update_leftovers(root), std::nullopt);
  // Everything inside was a leftover, so the emptied update folder is removed as well.
  EXPECT_FALSE(exists("update"));
}

TEST_F(UpdateLeftovers, BackupStaysWhileItsKeepMarkerExists) {
  release_layout();
  touch("update/old/qm4-launcher");
  // The marker sits beside old, not in it, and protects only the backup: stage and the .part file
  // still go.
  touch("update/old.keep");
  touch("update/stage/b");
  touch("update/launcher.zip.part");
  auto note = clean_update_leftovers(root);
  EXPECT_EQ(note, "The last update could not be undone completely; its old files are kept in " +
                      (root / "update/old").string() + ".");
  EXPECT_TRUE(exists("update/old/qm4-launcher"));
  EXPECT_TRUE(exists("update/old.keep"));
  EXPECT_FALSE(exists("update/stage"));
  EXPECT_FALSE(exists("update/launcher.zip.part"));
}

// The backup and the stage go, but never what a mount point inside them shows.
TEST_F(UpdateLeftovers, MountPointsInsideKeepWhatTheyShow) {
  release_layout();
  touch("elsewhere/a/precious");
  touch("elsewhere/b/precious");
  test_support::BindMounts mounts;
  if (!mounts.bind(root / "elsewhere/a", root / "update/old/mnt")) GTEST_SKIP() << "mounting is not allowed here";
  ASSERT_TRUE(mounts.bind(root / "elsewhere/b", root / "update/stage/deep/mnt"));
  // Ordinary files next to the mount points show that the cleaner does enter these folders and
  // deletes around the mounts.
  touch("update/old/qm4-launcher");
  touch("update/stage/deep/new");
  EXPECT_EQ(clean_update_leftovers(root), std::nullopt);
  EXPECT_FALSE(exists("update/old/qm4-launcher"));
  EXPECT_FALSE(exists("update/stage/deep/new"));
  EXPECT_TRUE(exists("update/old/mnt/precious"));
  EXPECT_TRUE(exists("elsewhere/a/precious"));
  EXPECT_TRUE(exists("elsewhere/b/precious"));
}

TEST_F(UpdateLeftovers, NamesAreComparedExactly) {
  release_layout();
  for (auto name : {"package.zip", "package.zip.part", "x.PART", ".part", "x.part.bak", "a.tar.part"})
    touch(std::string("update/") + name);
  // A folder is kept even though its name ends in .part, and nested/in.part shows that the search
  // does not descend.
  fs::create_directories(root / "update/sub.part");
  touch("update/nested/in.part");
  EXPECT_EQ(clean_update_leftovers(root), std::nullopt);
  for (auto kept : {"package.zip", "x.PART", ".part", "x.part.bak", "sub.part", "nested/in.part"})
    EXPECT_TRUE(exists(std::string("update/") + kept)) << kept;
  for (auto gone : {"package.zip.part", "a.tar.part"}) EXPECT_FALSE(exists(std::string("update/") + gone)) << gone;
}

TEST_F(UpdateLeftovers, UpdateAsAFileOrALinkIsLeftAlone) {
  release_layout();
  touch("update");
  EXPECT_EQ(clean_update_leftovers(root), std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(root / "update"));

  fs::remove(root / "update");
  touch("elsewhere/a.part");
  // If the link were followed, a.part would qualify for deletion by its name.
  fs::create_directory_symlink(root / "elsewhere", root / "update");
  EXPECT_EQ(clean_update_leftovers(root), std::nullopt);
  EXPECT_TRUE(exists("elsewhere/a.part"));
}

}  // namespace
}  // namespace update
