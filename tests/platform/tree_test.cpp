#include "platform/tree.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/temp_dir.h"
#include "common/write_limit.h"
#include "platform/fs.h"

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::Visit;

const char* kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::File:
      return "file";
    case EntryKind::Folder:
      return "folder";
    case EntryKind::Link:
      return "link";
    case EntryKind::Other:
      return "other";
  }
  return "?";
}

// "relative kind" for every entry of a full walk, in walk order.
std::vector<std::string> listing(const fs::path& root, platform::WalkLimits limits = {}) {
  std::vector<std::string> seen;
  auto report = platform::walk(root, limits, [&](const platform::Entry& e) {
    seen.push_back(e.relative.string() + " " + kind_name(e.kind));
    return Visit::Enter;
  });
  EXPECT_TRUE(report.unreadable.empty()) << report.unreadable.front().message();
  return seen;
}

// A tree with every kind of entry a player's folder may hold:
//   a/b/deep.txt, a/one.txt, fifo, loop -> . (a link back up), outside -> a
//   folder elsewhere, dangling -> nothing, top.txt
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "a" / "b");
    test_support::write_bytes(root / "a" / "b" / "deep.txt", "12345");
    test_support::write_bytes(root / "a" / "one.txt", "1");
    test_support::write_bytes(root / "top.txt", "123");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_directory_symlink(".", root / "a" / "loop");
    fs::create_directories(elsewhere);
    test_support::write_bytes(elsewhere / "precious.txt", "precious");
    fs::create_directory_symlink(elsewhere, root / "outside");
    fs::create_symlink(root / "gone", root / "dangling");
  }
  test_support::TempDir temp;
  fs::path root = temp.path() / "root";
  fs::path elsewhere = temp.path() / "elsewhere";
};

TEST_F(WalkTest, ListsEveryKindWithoutFollowingLinks) {
  EXPECT_EQ(listing(root),
            (std::vector<std::string>{"a folder", "a/b folder", "a/b/deep.txt file", "a/loop link", "a/one.txt file",
                                      "dangling link", "fifo other", "outside link", "top.txt file"}));
  // Depth 1 lists the root's own entries alone; depth 2 one level more.
  EXPECT_EQ(listing(root, {1}).size(), 5u);
  EXPECT_EQ(listing(root, {2}).size(), 8u);
  // The cap ends the walk and says so.
  std::size_t visited = 0;
  auto capped = platform::walk(root, {UINT32_MAX, 3}, [&](const platform::Entry&) {
    ++visited;
    return Visit::Enter;
  });
  EXPECT_TRUE(capped.capped);
  EXPECT_EQ(visited, 3u);
  // Skip leaves a folder unentered, the leave call comes after its entries.
  std::vector<std::string> order;
  (void)platform::walk(
      root, {},
      [&](const platform::Entry& e) {
        order.push_back(e.relative.string());
        return e.relative == "a/b" ? Visit::Skip : Visit::Enter;
      },
      [&](const platform::Entry& e) { order.push_back("left " + e.relative.string()); });
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a/b", "a/loop", "a/one.txt", "left a", "dangling", "fifo", "outside",
                                             "top.txt"}));
  // A root that cannot be listed is reported, not walked.
  auto missing = platform::walk(root / "none", {}, [](const platform::Entry&) { return Visit::Enter; });
  ASSERT_EQ(missing.unreadable.size(), 1u);
  EXPECT_EQ(missing.unreadable[0].message(),
            "cannot read " + (root / "none").string() + ": No such file or directory (os error 2)");
}

// Each entry's path is the root as given joined with its relative path, also
// for a root written with a trailing separator.
TEST_F(WalkTest, PathsJoinTheRootAsGivenWithTheRelativePath) {
  for (const fs::path& given : {root, fs::path(root.string() + "/")}) {
    std::size_t seen = 0;
    (void)platform::walk(given, {}, [&](const platform::Entry& e) {
      EXPECT_EQ(e.path.native(), (given / e.relative).native());
      ++seen;
      return Visit::Enter;
    });
    EXPECT_EQ(seen, 9u) << given;
  }
}

// A folder whose listing takes the system several reads comes whole and in
// byte order.
TEST_F(WalkTest, ListsALargeFolderWholeInByteOrder) {
  const fs::path big = temp.path() / "big";
  fs::create_directories(big);
  std::vector<std::string> names;
  for (int i = 3000; i > 0; --i) {
    names.push_back(std::to_string(i) + "-a-name-long-enough-to-fill-several-reads");
    test_support::write_bytes(big / names.back(), "");
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> listed;
  for (const auto& line : listing(big)) listed.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(listed, names);
}

TEST_F(WalkTest, SizesCountFilesOnly) {
  EXPECT_EQ(platform::tree_size(root), 9u);
  EXPECT_EQ(platform::tree_size(root / "top.txt"), 3u);
  EXPECT_EQ(platform::tree_size(root / "outside"), 0u);
  EXPECT_EQ(platform::tree_size(root / "none"), 0u);
}

TEST_F(WalkTest, RemovalTakesLinksAsLinks) {
  // A link given as the path is removed itself.
  ASSERT_TRUE(platform::remove_tree(root / "outside"));
  EXPECT_EQ(test_support::read_bytes(elsewhere / "precious.txt"), "precious");
  fs::create_directory_symlink(elsewhere, root / "a" / "b" / "inner-link");
  ASSERT_TRUE(platform::remove_tree(root));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(test_support::read_bytes(elsewhere / "precious.txt"), "precious");
  // Removed already.
  EXPECT_TRUE(platform::remove_tree(root));
  // A failure names the path that could not go.
  fs::create_directories(root);
  auto file = root / "file";
  test_support::write_bytes(file, "x");
  auto not_a_folder = platform::remove_tree(file / "below");
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error().message(),
            "cannot remove " + (file / "below").string() + ": Not a directory (os error 20)");
}

TEST_F(WalkTest, CopiesFilesAndFoldersOnly) {
  fs::path copy = temp.path() / "copy";
  auto copied = platform::copy_tree(root, copy);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(*copied, 3u);
  EXPECT_EQ(listing(copy), (std::vector<std::string>{"a folder", "a/b folder", "a/b/deep.txt file", "a/one.txt file",
                                                     "top.txt file"}));
  EXPECT_EQ(test_support::read_bytes(copy / "a" / "b" / "deep.txt"), "12345");
  // A copy made inside its source does not copy itself.
  auto inside = platform::copy_tree(root, root / "a" / "backup",
                                    {{}, [](const platform::Entry& e) { return e.relative != "top.txt"; }});
  ASSERT_TRUE(inside) << inside.error().message();
  EXPECT_EQ(*inside, 2u);
  EXPECT_TRUE(fs::exists(root / "a" / "backup" / "a" / "b" / "deep.txt"));
  EXPECT_FALSE(fs::exists(root / "a" / "backup" / "a" / "backup"));
  EXPECT_FALSE(fs::exists(root / "a" / "backup" / "top.txt"));
}

// A file copied onto itself, by its own path or by another name of it, keeps
// its bytes (opening the target for writing first would empty both).
TEST_F(WalkTest, AFileCopiedOntoItselfKeepsItsBytes) {
  const fs::path file = root / "a" / "b" / "deep.txt";
  fs::create_hard_link(file, root / "second-name.txt");
  for (const fs::path& to : {file, root / "second-name.txt"}) {
    SCOPED_TRACE(to.string());
    ASSERT_TRUE(platform::copy_regular_file(file, to));
    EXPECT_EQ(test_support::read_bytes(file), "12345");
  }
}

// A file that a copy replaces keeps its bytes until the copy is complete,
// then takes the new bytes and keeps its permissions. A copy that fails
// (here every write fails) leaves the old file and no temporary file.
TEST_F(WalkTest, AReplacedFileKeepsItsBytesUntilTheCopyIsComplete) {
  const fs::path from = root / "a" / "one.txt";
  const fs::path to = temp.path() / "save.sav";
  test_support::write_bytes(to, "old progress");
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  {
    test_support::WriteLimit no_writes;
    auto copied = platform::copy_regular_file(from, to);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "File too large (os error 27)");
  }
  EXPECT_EQ(test_support::read_bytes(to), "old progress");
  for (const auto& entry : fs::directory_iterator(temp.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();

  ASSERT_TRUE(platform::copy_regular_file(from, to));
  EXPECT_EQ(test_support::read_bytes(to), test_support::read_bytes(from));
  EXPECT_EQ(fs::status(to).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
}

// A copy through a temporary name: whatever goes wrong, the real name holds
// either nothing (or its old bytes) or the whole copy, and the temporary name
// is left empty; a folder in its place stays.
TEST_F(WalkTest, ACopyThroughATemporaryNameNeverLeavesAPartOfItUnderTheRealName) {
  const fs::path from = temp.path() / "source.bin";
  test_support::write_bytes(from, std::string(64 * 1024, 'n'));
  const fs::path folder = temp.path() / "target";
  const fs::path to = folder / "file.dll";
  const fs::path temporary = folder / ".file.dll.part";
  struct Case {
    const char* name;
    const char* old_bytes;      // at `to` before the copy, or none
    bool folder_at_temporary;   // a folder where the temporary file goes
    bool writes_fail_half_way;  // the disk takes a few bytes, then refuses
    const char* error;          // or none when the copy succeeds
  };
  const Case cases[] = {
      {"new file", nullptr, false, false, nullptr},
      {"replacing", "old", false, false, nullptr},
      {"cut short, new", nullptr, false, true, "File too large (os error 27)"},
      {"cut short, replacing", "old", false, true, "File too large (os error 27)"},
      {"folder at the temporary name", nullptr, true, false, "File exists (os error 17)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.old_bytes) test_support::write_bytes(to, c.old_bytes);
    if (c.folder_at_temporary) fs::create_directories(temporary / "inside");
    Result<void> copied;
    {
      std::optional<test_support::WriteLimit> limit;
      if (c.writes_fail_half_way) limit.emplace(4096);
      copied = platform::copy_regular_file_through(from, temporary, to);
    }
    if (!c.error) {
      ASSERT_TRUE(copied) << copied.error();
      EXPECT_EQ(test_support::read_bytes(to), test_support::read_bytes(from));
      EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
      continue;
    }
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), c.error);
    if (c.old_bytes)
      EXPECT_EQ(test_support::read_bytes(to), c.old_bytes);
    else
      EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
    EXPECT_EQ(fs::is_directory(temporary), c.folder_at_temporary);
    EXPECT_EQ(fs::exists(fs::symlink_status(temporary)), c.folder_at_temporary);
  }
}

// A folder of another file system, or the walked tree itself bound into a
// folder below it, is a mount point: listed as a link, never entered, never
// emptied. Needs the right to mount; skipped where the machine denies it.
class MountTest : public WalkTest {
 protected:
  void TearDown() override {
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  bool bind(const fs::path& source, const fs::path& target) {
    fs::create_directories(target);
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts.push_back(target);
    return true;
  }
  std::vector<fs::path> mounts;
};

TEST_F(MountTest, MountPointsAreNeverCrossed) {
  if (!bind(elsewhere, root / "a" / "mounted")) GTEST_SKIP() << "cannot bind mount: " << std::strerror(errno);
  ASSERT_TRUE(bind(root, root / "a" / "b" / "again"));
  auto seen = listing(root);
  EXPECT_EQ(seen, (std::vector<std::string>{"a folder", "a/b folder", "a/b/again link", "a/b/deep.txt file",
                                            "a/loop link", "a/mounted link", "a/one.txt file", "dangling link",
                                            "fifo other", "outside link", "top.txt file"}));
  EXPECT_EQ(platform::tree_size(root), 9u);
  EXPECT_EQ(platform::entry_info(root / "a" / "mounted")->kind, EntryKind::Link);
  EXPECT_EQ(platform::list_folder(root / "a")->front().info.kind, EntryKind::Folder);  // "b"
  EXPECT_EQ(platform::list_folder(root / "a")->at(2).info.kind, EntryKind::Link);      // "mounted"

  auto copy = platform::copy_tree(root, temp.path() / "copy");
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(*copy, 3u);

  // Everything else goes; the mount points answer busy and keep their contents.
  auto removed = platform::remove_tree(root);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().action, "remove");
  EXPECT_EQ(removed.error().code, EBUSY);
  EXPECT_EQ(test_support::read_bytes(elsewhere / "precious.txt"), "precious");
  EXPECT_FALSE(fs::exists(root / "top.txt"));
  // Removing a mount point by name never empties it either.
  EXPECT_EQ(platform::remove_tree(root / "a" / "mounted").error().code, EBUSY);
  EXPECT_EQ(test_support::read_bytes(elsewhere / "precious.txt"), "precious");
}

}  // namespace
