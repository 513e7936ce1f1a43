#include "play/saves.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/folder_listing.h"
#include "common/layout_fixture.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test_support::folder_tree;
using test_support::read_bytes;
using test_support::write_text;

// 2023-11-14 22:13:20 UTC
constexpr std::int64_t T = 1700000000;
const std::string STAMP = "20231114-221320";

std::vector<std::string> rels(const std::vector<play::SaveFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.rel);
  return out;
}

std::vector<std::string> ids(const std::vector<play::BackupInfo>& backups) {
  std::vector<std::string> out;
  for (const auto& b : backups) out.push_back(b.id);
  return out;
}

class Saves : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  fs::path game = tmp.path() / "game";
  fs::path save = game / "save";
  fs::path account = save / "account" / "user1";
  fs::path backups = game / "save-backups";
  play::SaveFolders folders{save, game};
};

TEST(BackupNames, StampsAndIds) {
  EXPECT_EQ(play::backup_stamp(T), STAMP);
  EXPECT_EQ(play::backup_stamp(0), "19700101-000000");
  EXPECT_EQ(play::backup_stamp(-5), "19700101-000000");
  EXPECT_EQ(play::backup_stamp(951782400), "20000229-000000");  // a leap day

  struct Case {
    std::string id;
    bool ok;
  } cases[] = {{"20231114-221320", true},
               {"a", true},
               {std::string(64, 'a'), true},
               {std::string(65, 'a'), false},
               {"", false},
               {"..", false},
               {"a/b", false},
               {"../save", false},
               {"a_b", false},
               {"a b", false},
               {"\xc3\xa9", false}};
  for (const auto& c : cases) EXPECT_EQ(play::is_backup_name(c.id), c.ok) << c.id;
}

TEST_F(Saves, ListingRules) {
  write_text(account / "b.sav", "12345");
  write_text(account / "a.sav");
  write_text(account / "a.sav.meta");  // the game's own index files are not saves
  write_text(account / "x.work.tmp");
  write_text(account / "tmp.work.dir" / "inner.sav");
  write_text(save / "d1/d2/d3/d4/d5/d6/six.sav");       // six levels below: listed
  write_text(save / "d1/d2/d3/d4/d5/d6/d7/seven.sav");  // seven: not listed
  write_text(tmp.path() / "outside/secret.sav");
  fs::create_directory_symlink(tmp.path() / "outside", account / "linked");
  fs::create_symlink(tmp.path() / "outside/secret.sav", account / "linked.sav");
  ASSERT_EQ(::mkfifo((account / "pipe.sav").c_str(), 0644), 0);

  auto files = play::list_save_files(save);
  EXPECT_EQ(rels(files),
            (std::vector<std::string>{"account/user1/a.sav", "account/user1/b.sav", "d1/d2/d3/d4/d5/d6/six.sav"}));
  EXPECT_EQ(json(files[1]).dump(), json({{"rel", "account/user1/b.sav"},
                                         {"name", "b.sav"},
                                         {"size", 5},
                                         {"modified", play::mtime_unix_secs(account / "b.sav")}})
                                       .dump());
  EXPECT_GT(files[1].modified, 0u);

  // The backup copies everything but links, FIFOs and ".work." names, at any depth.
  auto id = play::make_save_backup(save, game, "", T);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, STAMP);
  EXPECT_EQ(folder_tree(backups / *id),
            (std::vector<std::string>{"account/user1/a.sav", "account/user1/a.sav.meta", "account/user1/b.sav",
                                      "d1/d2/d3/d4/d5/d6/d7/seven.sav", "d1/d2/d3/d4/d5/d6/six.sav"}));
  EXPECT_EQ(read_bytes(backups / *id / "account/user1/b.sav"), "12345");
}

TEST_F(Saves, BackupsInOneSecondAndTheOverview) {
  write_text(account / "a.sav", "abc");
  EXPECT_EQ(play::make_save_backup(save, game, "", T).value_or("?"), STAMP);
  EXPECT_EQ(play::make_save_backup(save, game, "", T).value_or("?"), STAMP + "-2");
  EXPECT_EQ(play::backup_saves(folders, T).value_or("?"), STAMP + "-3");
  EXPECT_EQ(play::backup_saves(folders, T + 1).value_or("?"), "20231114-221321");
  // Not backups: a bad name, a file, a link to a folder.
  fs::create_directories(backups / "not_a_backup");
  write_text(backups / "20230101-000000", "file");
  fs::create_directory_symlink(backups / STAMP, backups / "20990101-000000");

  auto overview = play::saves_overview(folders);
  EXPECT_EQ(ids(overview.backups), (std::vector<std::string>{"20231114-221321", STAMP + "-3", STAMP + "-2", STAMP}));
  json j = overview;
  EXPECT_EQ(j["save_dir"], save.string());
  EXPECT_EQ(j["backup_dir"], backups.string());
  EXPECT_EQ(j["files"].size(), 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"save_dir", "backup_dir", "files", "backups"}));
  EXPECT_EQ(
      j["backups"][3].dump(),
      json({{"id", STAMP}, {"created", play::mtime_unix_secs(backups / STAMP)}, {"files", 1}, {"size", 3}}).dump());
  // A link is neither restorable nor deletable, and its target stays.
  EXPECT_EQ(play::restore_saves(folders, "20990101-000000", T).error(), "The backup 20990101-000000 does not exist.");
  EXPECT_EQ(play::delete_save_backup(folders, "20990101-000000").error(), "The backup 20990101-000000 does not exist.");
  EXPECT_TRUE(fs::exists(backups / STAMP / "account/user1/a.sav"));

  ASSERT_TRUE(play::delete_save_backup(folders, STAMP + "-2"));
  EXPECT_FALSE(fs::exists(backups / (STAMP + "-2")));
  EXPECT_EQ(play::delete_save_backup(folders, STAMP + "-2").error(), "The backup " + STAMP + "-2 does not exist.");
}

TEST_F(Saves, NothingToBackUp) {
  write_text(account / "a.sav.meta");
  write_text(save / "old.work.d" / "a.sav");
  EXPECT_EQ(play::backup_saves(folders, T).error(), "There are no saves to back up yet.");
  EXPECT_FALSE(fs::exists(backups));
  // Ids taken by anything count as taken.
  write_text(account / "a.sav");
  write_text(backups / STAMP, "a file");
  fs::create_directories(backups / (STAMP + "-2"));
  EXPECT_EQ(play::backup_saves(folders, T).value_or("?"), STAMP + "-3");
  // A copy that fails answers its error.
  write_text(tmp.path() / "game2" / "save-backups", "a file where the backups go");
  auto failed = play::make_save_backup(save, tmp.path() / "game2", "", T);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot create " + (tmp.path() / "game2/save-backups" / STAMP).string() +
                                ": Not a directory (os error 20)");
}

TEST_F(Saves, RefusedIds) {
  write_text(account / "a.sav");
  for (std::string id : {std::string(65, '1'), std::string("a/b"), std::string(".."), std::string("../save")}) {
    EXPECT_EQ(play::restore_saves(folders, id, T).error(), "That is not a backup name.") << id;
    EXPECT_EQ(play::delete_save_backup(folders, id).error(), "That is not a backup name.") << id;
  }
  fs::create_directories(backups / "meta-only");
  write_text(backups / "meta-only/account/u/a.sav.meta");
  EXPECT_EQ(play::restore_saves(folders, "meta-only", T).error(), "The backup meta-only holds no save files.");
  EXPECT_EQ(folder_tree(account), (std::vector<std::string>{"a.sav"}));
}

TEST_F(Saves, RestoreKeepsASafetyBackup) {
  write_text(account / "a.sav", "old");
  write_text(save / "outside-account.cfg", "stays");
  auto first = play::backup_saves(folders, T);
  ASSERT_TRUE(first);
  write_text(account / "a.sav", "newer");
  write_text(account / "b.sav", "extra");

  auto safety = play::restore_saves(folders, *first, T);
  ASSERT_TRUE(safety) << safety.error();
  EXPECT_EQ(*safety, std::optional<std::string>(STAMP + "-before-restore"));
  EXPECT_EQ(read_bytes(account / "a.sav"), "old");
  EXPECT_FALSE(fs::exists(account / "b.sav"));  // the account folder is replaced whole
  EXPECT_EQ(read_bytes(save / "outside-account.cfg"), "stays");
  EXPECT_EQ(read_bytes(backups / (STAMP + "-before-restore") / "account/user1/b.sav"), "extra");
  // Undoing the restore makes the next safety backup in the same second.
  auto again = play::restore_saves(folders, **safety, T);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, std::optional<std::string>(STAMP + "-before-restore-2"));
  EXPECT_EQ(read_bytes(account / "b.sav"), "extra");
}

TEST_F(Saves, RestoreWithoutSaves) {
  write_text(account / "a.sav", "kept");
  auto id = play::backup_saves(folders, T);
  ASSERT_TRUE(id);
  fs::remove_all(save);
  auto safety = play::restore_saves(folders, *id, T);
  ASSERT_TRUE(safety) << safety.error();
  EXPECT_EQ(*safety, std::nullopt);
  EXPECT_EQ(ids(play::list_backups(backups)), (std::vector<std::string>{STAMP}));
  EXPECT_EQ(read_bytes(account / "a.sav"), "kept");
}

TEST_F(Saves, RestoreKeepsWhatTheListingDoesNotShow) {
  write_text(tmp.path() / "b/account/u/a.sav", "from backup");
  fs::create_directories(backups);
  fs::rename(tmp.path() / "b", backups / "mine");
  // Nothing here is listed, yet the restore would delete both files.
  write_text(account / "a.sav.meta", "meta");
  write_text(account / "1/2/3/4/5/6/7/deep.sav", "deep");
  auto safety = play::restore_saves(folders, "mine", T);
  ASSERT_TRUE(safety) << safety.error();
  ASSERT_EQ(*safety, std::optional<std::string>(STAMP + "-before-restore"));
  const fs::path kept = backups / **safety / "account/user1";
  EXPECT_EQ(read_bytes(kept / "a.sav.meta"), "meta");
  EXPECT_EQ(read_bytes(kept / "1/2/3/4/5/6/7/deep.sav"), "deep");
  EXPECT_EQ(folder_tree(save / "account"), (std::vector<std::string>{"u/a.sav"}));
}

TEST_F(Saves, RestoreRefusesALinkedAccountFolder) {
  write_text(tmp.path() / "b/account/u/a.sav");
  fs::create_directories(backups);
  fs::rename(tmp.path() / "b", backups / "mine");
  write_text(tmp.path() / "elsewhere/u/keep.sav", "keep");
  fs::create_directories(save);
  fs::create_directory_symlink(tmp.path() / "elsewhere", save / "account");
  EXPECT_EQ(play::restore_saves(folders, "mine", T).error(),
            "The save folder's account folder is a link; restore it by hand.");
  EXPECT_EQ(read_bytes(tmp.path() / "elsewhere/u/keep.sav"), "keep");
  EXPECT_FALSE(fs::exists(backups / (STAMP + "-before-restore")));
}

// Everything a restore could reach outside the save folder: a file it would
// replace through a link, and a saved file it would delete when clearing.
TEST_F(Saves, RestoreNeverWritesThroughALinkOrMountInTheSaveFolder) {
  write_text(tmp.path() / "b/account/u/a.sav", "from backup");
  write_text(tmp.path() / "b/config/secret.sav", "from backup");
  write_text(tmp.path() / "b/config/deep/inner.sav", "from backup");
  fs::create_directories(backups);
  fs::rename(tmp.path() / "b", backups / "mine");
  const fs::path outside = tmp.path() / "outside";
  // Undone before the temporary folder goes, whatever the test's end.
  struct Mounts {
    std::vector<fs::path> at;
    void undo() {
      for (auto it = at.rbegin(); it != at.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
      at.clear();
    }
    ~Mounts() { undo(); }
  } mounts;
  struct Case {
    const char* what;
    std::string refused;  // the folder named in the refusal; "" when the restore goes on
    std::function<bool()> plant;
  } cases[] = {
      {"the folder is a link", "config",
       [&] {
         fs::create_directory_symlink(outside, save / "config");
         return true;
       }},
      {"a folder below it is a link", "config/deep",
       [&] {
         fs::create_directories(save / "config");
         fs::create_directory_symlink(outside, save / "config/deep");
         return true;
       }},
      {"the folder is a mount point", "config",
       [&] {
         fs::create_directories(save / "config");
         if (::mount(outside.c_str(), (save / "config").c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
         mounts.at.push_back(save / "config");
         return true;
       }},
      // The account folder is cleared before the copy: a link in it goes as a
      // link, its target untouched.
      {"a link in the account folder", "",
       [&] {
         fs::create_directories(save / "account");
         fs::create_directory_symlink(outside, save / "account/u");
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mounts.undo();
    fs::remove_all(save);
    fs::remove_all(outside);
    fs::remove_all(backups / (STAMP + "-before-restore"));
    write_text(outside / "secret.sav", "outside");
    write_text(outside / "inner.sav", "outside");
    write_text(outside / "a.sav", "outside");
    write_text(account / "a.sav", "mine");
    if (!c.plant()) {
      std::cout << "[  SKIPPED ] " << c.what << ": cannot bind mount: " << std::strerror(errno) << "\n";
      continue;
    }
    auto answer = play::restore_saves(folders, "mine", T);
    for (const char* name : {"secret.sav", "inner.sav", "a.sav"})
      EXPECT_EQ(read_bytes(outside / name), "outside") << name;
    if (c.refused.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(read_bytes(save / "account/u/a.sav"), "from backup");
      EXPECT_FALSE(fs::is_symlink(save / "account/u"));
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The save folder's " + c.refused + " folder is a link; restore it by hand.");
    // Refused before anything changed: no safety backup, the saves as they were.
    EXPECT_EQ(ids(play::list_backups(backups)), (std::vector<std::string>{"mine"}));
    EXPECT_EQ(folder_tree(save / "account"), (std::vector<std::string>{"user1/a.sav"}));
  }
}

// The copy itself never enters a link in its target either (a backup's
// folder, or a folder swapped for a link while a restore runs).
TEST_F(Saves, CopyRefusesALinkWhereAFolderGoes) {
  write_text(tmp.path() / "from/config/secret.sav", "copied");
  write_text(tmp.path() / "outside/secret.sav", "outside");
  fs::create_directories(tmp.path() / "to");
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "to/config");
  auto copied = play::copy_save_tree(tmp.path() / "from", tmp.path() / "to");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "cannot create " + (tmp.path() / "to/config").string() +
                                ": Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_bytes(tmp.path() / "outside/secret.sav"), "outside");
}

// Without its safety backup a restore would replace the saves with no copy
// of them: a safety backup that fails is the restore's answer, and nothing
// changes. Root copies any file, so the copy fails on the length of the
// backup's paths: the save folder holds a folder whose path is short enough
// there and too long for the system below the backup folder.
TEST_F(Saves, RestoreStopsWhenTheSafetyBackupFails) {
  write_text(tmp.path() / "b/account/u/a.sav", "from backup");
  fs::create_directories(backups);
  fs::rename(tmp.path() / "b", backups / "mine");
  write_text(account / "a.sav", "mine");
  fs::path deep = account;
  while (deep.string().size() < PATH_MAX - 30)
    deep /= std::string(std::min<std::size_t>(200, PATH_MAX - 30 - deep.string().size()), 'd');
  ASSERT_LT(deep.string().size(), PATH_MAX);
  ASSERT_GE((backups / (STAMP + "-before-restore") / deep.lexically_relative(save)).string().size(), PATH_MAX);
  fs::create_directories(deep);

  auto answer = play::restore_saves(folders, "mine", T);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("cannot create " + (backups / (STAMP + "-before-restore")).string()))
      << answer.error();
  EXPECT_TRUE(answer.error().ends_with(": File name too long (os error 36)")) << answer.error();
  EXPECT_EQ(ids(play::list_backups(backups)), (std::vector<std::string>{"mine"}));
  EXPECT_EQ(read_bytes(account / "a.sav"), "mine");
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_FALSE(fs::exists(save / "account/u"));
}

TEST_F(Saves, Import) {
  auto src = tmp.path() / "src";
  struct Case {
    std::vector<std::string> files;
    std::string answer;  // "" : an error; else the start of the summary
    std::vector<std::string> target;
  } cases[] = {
      {{"1/2/3/4/5/deep.SAV"}, "", {}},
      {{"1/2/3/4/deep.SAV"}, "1 of 1", {"deep.SAV"}},
      {{"a/x.sav", "b/x.sav"}, "2 of 2", {"x.sav"}},
      {{".sav", "name.sav.bak", "x.savx"}, "", {}},
      {{"two.dots.sav", ".sav"}, "1 of 1", {"two.dots.sav"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(src);
    fs::remove_all(game);
    fs::create_directories(src);
    for (const auto& f : c.files) write_text(src / f, f);
    auto answer = play::import_saves(folders, "  " + src.string() + "\n", T);
    if (c.answer.empty()) {
      EXPECT_EQ(answer.error(), "no .sav files under " + src.string());
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    const fs::path target = save / "account" / play::DEFAULT_ACCOUNT;
    EXPECT_EQ(*answer, c.answer + " save file(s) copied into " + target.string() + " (restart the game to see them)");
    EXPECT_EQ(folder_tree(target), c.target);
  }
  EXPECT_EQ(play::import_saves(folders, (tmp.path() / "none").string(), T).error(),
            (tmp.path() / "none").string() + " is not a folder");
  EXPECT_EQ(play::import_saves(folders, std::string("a\0b", 3), T).error(),
            std::string("a\0b", 3) + " is not a folder");
}

TEST_F(Saves, ImportBacksUpWhatItReplaces) {
  auto src = tmp.path() / "src";
  write_text(src / "a.sav", "imported");
  write_text(src / "new.sav", "new");
  ASSERT_EQ(::mkfifo((src / "pipe.sav").c_str(), 0644), 0);
  write_text(account / "a.sav", "mine");
  write_text(save / "account" / "z-second" / "other.sav");

  // The first account folder in byte order is the target.
  auto answer = play::import_saves(folders, src.string(), T);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->starts_with("2 of 2 save file(s) copied into " + account.string())) << *answer;
  EXPECT_EQ(read_bytes(account / "a.sav"), "imported");
  EXPECT_EQ(read_bytes(backups / (STAMP + "-before-import") / "account/user1/a.sav"), "mine");

  // Nothing replaced: no backup.
  fs::remove(src / "a.sav");
  fs::remove(account / "new.sav");
  ASSERT_TRUE(play::import_saves(folders, src.string(), T + 1));
  EXPECT_EQ(ids(play::list_backups(backups)), (std::vector<std::string>{STAMP + "-before-import"}));

  // In a checkout the save folder lies elsewhere: the import's target is not backed up.
  play::SaveFolders checkout{tmp.path() / "repo/work/save-qm4qr", game};
  ASSERT_TRUE(play::import_saves(checkout, src.string(), T + 2));
  EXPECT_EQ(play::list_backups(backups).size(), 1u);
}

// The import follows an account folder that is a link; what it replaces
// there is kept in the backup all the same, in the account folder's place.
TEST_F(Saves, ImportBacksUpATargetReachedThroughALink) {
  auto src = tmp.path() / "src";
  write_text(src / "a.sav", "imported");
  const fs::path elsewhere = tmp.path() / "elsewhere";
  write_text(elsewhere / "a.sav", "mine");
  write_text(elsewhere / "old.sav", "old");
  fs::create_directories(save / "account");
  fs::create_directory_symlink(elsewhere, save / "account/user1");
  write_text(save / "config.cfg", "cfg");

  auto answer = play::import_saves(folders, src.string(), T);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_bytes(elsewhere / "a.sav"), "imported");
  const fs::path kept = backups / (STAMP + "-before-import");
  EXPECT_EQ(folder_tree(kept),
            (std::vector<std::string>{"account/user1/a.sav", "account/user1/old.sav", "config.cfg"}));
  EXPECT_EQ(read_bytes(kept / "account/user1/a.sav"), "mine");
}

// Importing from the folder that holds the import's own target (easy to do
// after opening the saves folder) copies each save onto itself: it must keep
// its bytes, in a checkout too, where nothing is backed up first.
TEST_F(Saves, ImportFromTheTargetItselfKeepsTheSaves) {
  write_text(account / "slot1.sav", "precious progress");
  play::SaveFolders checkout{tmp.path() / "repo/work/save-qm4qr", game};
  for (const auto& [where, from] : {std::pair{folders, save}, std::pair{checkout, account}}) {
    SCOPED_TRACE(from.string());
    ASSERT_TRUE(play::import_saves(where, from.string(), T));
    EXPECT_EQ(read_bytes(account / "slot1.sav"), "precious progress");
  }
}

TEST_F(Saves, FolderToOpen) {
  fs::create_directories(save / "account" / "0.work.tmp");
  EXPECT_EQ(play::saves_folder_to_open(save).value_or("?"), save);
  fs::create_directories(save / "account" / "user");
  EXPECT_EQ(play::saves_folder_to_open(save).value_or("?"), save / "account" / "user");
  // A missing save folder is made.
  const fs::path fresh = tmp.path() / "fresh/save";
  EXPECT_EQ(play::saves_folder_to_open(fresh).value_or("?"), fresh);
  EXPECT_TRUE(fs::is_directory(fresh));
  write_text(tmp.path() / "file");
  EXPECT_FALSE(play::saves_folder_to_open(tmp.path() / "file/save"));
}

}  // namespace
