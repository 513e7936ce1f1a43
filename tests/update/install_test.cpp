/*
 * Runs the install of a release against real folders in a temporary directory and checks what is
 * left after success, failure, a failed rollback and a kill. The fixtures plant a launcher folder
 * and a package, pass in file operations that refuse, count or kill at chosen renames, then
 * compare snapshots of the launcher folder. The backup's keep marker links the calls: a kill or an
 * incomplete rollback leaves it, the next install refuses while it guards a backup, and
 * finish_interrupted_install settles it. Later tests cover the rename retries, the file listing
 * and the decision whether the game must be rebuilt.
 */
#include "update/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <string>

#include "common/file_bytes.h"
#include "common/printers.h"
#include "common/temp_dir.h"
#include "core/layout.h"
#include "update/leftovers.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using test_support::read_bytes;
using test_support::write_bytes;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using Tree = std::map<std::string, std::string>;

// Every file below a folder with its contents, a link as "-> target";
// the update's own folder left out.
Tree snapshot(const fs::path& root) {
  Tree tree;
  // Folders are not entries of their own in this listing, so a stray empty folder does not show in
  // a snapshot. Tests that care about one ask with fs::exists or fs::is_directory.
  for (const auto& file : list_files(root)) {
    // Compares the first path component: "update/x" is skipped, "runtime/update" would be kept.
    if (*file.begin() == "update") continue;
    std::error_code ec;
    // symlink_status looks at the link itself. Following it would read the target instead, and a
    // dangling link would look like a missing file.
    if (fs::is_symlink(fs::symlink_status(root / file, ec)))
      tree[file.string()] = "-> " + fs::read_symlink(root / file, ec).string();
    else
      tree[file.string()] = read_bytes(root / file);
  }
  return tree;
}

// Adds to or overwrites what is there and removes nothing, so a test that needs a clean folder
// must empty it first. Names may hold subfolders; write_bytes has to make them, since nothing here
// does.
void plant(const fs::path& root, const Tree& files) {
  for (const auto& [name, bytes] : files) write_bytes(root / name, bytes);
}

// A rename that fails with `error` when `fails` says so, else the system's.
FileOps failing_ops(std::function<bool(const fs::path&, const fs::path&)> fails, std::errc error,
                    std::vector<std::chrono::milliseconds>* waits = nullptr) {
  // Held by value in the lambda below, as are `fails` and `error`, so the result may outlive this
  // call. What the predicate captures by reference, and `waits`, must still outlive the result.
  // The predicate runs once per attempted rename, which lets callers count attempts in it.
  auto system = system_file_ops();
  return {[=](const fs::path& from, const fs::path& to) {
            if (fails(from, to)) return std::make_error_code(error);
            return system.rename(from, to);
          },
          [waits](std::chrono::milliseconds wait) {
            // Records the wait without sleeping, so a full series of retries costs the test no
            // time.
            if (waits) waits->push_back(wait);
          }};
}

class InstallRelease : public test_support::TempDirTest {
 protected:
  // Must stay declared before `backup`, which is computed from it: members are initialised in the
  // order of their declaration.
  const fs::path launcher = m_dir / "L";
  const fs::path package = m_dir / "stage" / "pkg";
  const fs::path backup = core::update_backup_dir(launcher);

  // A launcher folder and a package with replaced, new, obsolete, kept and
  // language files.
  void SetUp() override {
    // runtime and qm4 are folders the package also brings, so files found just here (gone.dll,
    // player.txt) count as obsolete. notes.txt at the top and saves/ lie outside those folders and
    // must survive. locales/ has one file the package ships too and one that is the player's own.
    plant(launcher, {{"qm4-launcher", "old launcher"},
                     {"notes.txt", "player's own file at the top"},
                     {"runtime/qm4_rt.dll", "old runtime"},
                     {"runtime/gone.dll", "dropped by the release"},
                     {"qm4/hooks/table.txt", "hooks v1"},
                     {"qm4/player.txt", "added by the player"},
                     {"locales/zh.json", "player's edited pack"},
                     {"locales/custom.json", "player's own pack"},
                     {"saves/slot1", "not the package's folder"}});
    plant_package();
  }
  // A rollback removes the package files it had put in place: each attempt
  // gets a fresh package, as the worker unpacks one for each.
  void plant_package() {
    // plant would leave older files standing, such as the qm4/hooks file that some tests put where
    // the package has a folder.
    fs::remove_all(package);
    plant(package, {{"qm4-launcher", "new launcher"},
                    {"runtime/qm4_rt.dll", "new runtime"},
                    {"runtime/extra/new.dll", "new file in a new folder"},
                    {"qm4/hooks/table.txt", "hooks v2"},
                    {"locales/zh.json", "shipped pack"},
                    {"locales/en.json", "shipped english"},
                    {"engine/qm4_quorle_setup.py", "engine"}});
  }
};

TEST_F(InstallRelease, ReplacesCleansAndBacksUp) {
  ASSERT_TRUE(install_release(launcher, package, backup));
  // The locales folder goes by its own rule: a shipped file is added when absent, but zh.json
  // keeps the player's text and custom.json is not cleaned away.
  EXPECT_EQ(snapshot(launcher), (Tree{{"engine/qm4_quorle_setup.py", "engine"},
                                      {"locales/custom.json", "player's own pack"},
                                      {"locales/en.json", "shipped english"},
                                      {"locales/zh.json", "player's edited pack"},
                                      {"notes.txt", "player's own file at the top"},
                                      {"qm4-launcher", "new launcher"},
                                      {"qm4/hooks/table.txt", "hooks v2"},
                                      {"runtime/extra/new.dll", "new file in a new folder"},
                                      {"runtime/qm4_rt.dll", "new runtime"},
                                      {"saves/slot1", "not the package's folder"}}));
  // The backup holds what was replaced or moved aside, under the same relative paths. New files
  // and the untouched locales have no entry in it.
  EXPECT_EQ(snapshot(backup), (Tree{{"qm4-launcher", "old launcher"},
                                    {"qm4/hooks/table.txt", "hooks v1"},
                                    {"qm4/player.txt", "added by the player"},
                                    {"runtime/gone.dll", "dropped by the release"},
                                    {"runtime/qm4_rt.dll", "old runtime"}}));
  // A marker left after a success would make the next start-up treat the install as unfinished.
  EXPECT_FALSE(fs::exists(core::backup_keep_marker(backup)));
}

TEST_F(InstallRelease, ClearsAnEarlierBackupFirst) {
  // No marker goes with this backup, so it may be thrown away. With one, the install refuses
  // instead, as FailedRollbackKeepsTheBackupAndSaysSo shows.
  plant(backup, {{"stale/file", "from the last update"}});
  ASSERT_TRUE(install_release(launcher, package, backup));
  EXPECT_FALSE(fs::exists(backup / "stale"));
}

TEST_F(InstallRelease, ReplacedFileKeepsItsRunBits) {
  fs::permissions(launcher / "runtime/qm4_rt.dll", fs::perms(0755));
  fs::permissions(package / "runtime/qm4_rt.dll", fs::perms(0600));
  ASSERT_TRUE(install_release(launcher, package, backup));
  // The run bits of the old file are added to the mode of the new one: 0755 gives 0111, and 0600 |
  // 0111 is 0711. The old read bits for group and others are not carried over.
  EXPECT_EQ(fs::status(launcher / "runtime/qm4_rt.dll").permissions(), fs::perms(0711));
  // The old launcher file had no run bit, so the new one gains none.
  EXPECT_EQ(fs::status(launcher / "qm4-launcher").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(InstallRelease, LinksAreInstalledAsOneEntry) {
  fs::create_directories(package / "runtime/real");
  write_bytes(package / "runtime/real/a", "a");
  // The target is relative to the link's own folder. It has to arrive as the plain text "real"; a
  // link that was followed would arrive as a second folder with its own copy of `a`.
  fs::create_directory_symlink("real", package / "runtime/alias");
  ASSERT_TRUE(install_release(launcher, package, backup));
  EXPECT_TRUE(fs::is_symlink(launcher / "runtime/alias"));
  EXPECT_EQ(fs::read_symlink(launcher / "runtime/alias"), "real");
}

// Each failure point leaves the launcher folder as it was and says so.
struct FailurePoint {
  // Also serves as the test's name suffix, for which GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  // Takes the folders as arguments because the parameters are built before a fixture exists, so
  // they cannot capture its paths.
  std::function<bool(const fs::path& package, const fs::path& launcher, const fs::path& from)> fails;
  const char* step;  // the words of the message that name the step
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type.
void PrintTo(const FailurePoint& point, std::ostream* out) { *out << point.name; }

// InstallRelease already brings in ::testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class InstallFailure : public InstallRelease, public ::testing::WithParamInterface<FailurePoint> {};

TEST_P(InstallFailure, RollsBackEverything) {
  const Tree before = snapshot(launcher);
  auto fails = GetParam().fails;
  // Narrows the three-argument predicate to the two that FileOps passes. The failure points match
  // sources in the package or the launcher, while old files return from the backup, so the same
  // operations let the rollback's moves through.
  auto ops = failing_ops([&](const fs::path& from, const fs::path&) { return fails(package, launcher, from); },
                         std::errc::io_error);
  auto installed = install_release(launcher, package, backup, ops);
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error(), HasSubstr(GetParam().step));
  // io_error is EIO, number 5 on Linux. The closing sentence is the promise that the snapshot
  // below checks.
  EXPECT_THAT(installed.error(), EndsWith("Input/output error (os error 5) Nothing was changed."));
  EXPECT_EQ(snapshot(launcher), before);
  // The folders the install made went with their files.
  EXPECT_FALSE(fs::exists(launcher / "engine"));
  EXPECT_FALSE(fs::exists(launcher / "runtime/extra"));
  EXPECT_FALSE(fs::exists(core::backup_keep_marker(backup)));
}

INSTANTIATE_TEST_SUITE_P(Points, InstallFailure,
                         ::testing::Values(FailurePoint{"MovingAnObsoleteFileAside",
                                                        [](const fs::path&, const fs::path& l, const fs::path& from) {
                                                          // The package has no such file, so this path is a
                                                          // rename's source only when it is moved aside.
                                                          return from == l / "qm4/player.txt";
                                                        },
                                                        " aside (is the game"},
                                           FailurePoint{"PuttingTheLastReplacementInPlace",
                                                        [](const fs::path& p, const fs::path&, const fs::path& from) {
                                                          // Sorts last among the files that get replaced, so a
                                                          // failure here leaves earlier replacements to undo.
                                                          return from == p / "runtime/qm4_rt.dll";
                                                        },
                                                        " in place: "},
                                           FailurePoint{"PuttingANewFileInPlace",
                                                        [](const fs::path& p, const fs::path&, const fs::path& from) {
                                                          // Its folder does not exist in the launcher
                                                          // beforehand, so the rollback has a folder to remove
                                                          // as well as files.
                                                          return from == p / "runtime/extra/new.dll";
                                                        },
                                                        " in place: "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallRelease, FailureMessagesNameTheFileAndTheStep) {
  auto ops = failing_ops([&](const fs::path& from, const fs::path&) { return from == launcher / "qm4/player.txt"; },
                         std::errc::io_error);
  EXPECT_EQ(install_release(launcher, package, backup, ops).error(),
            "cannot move " + (launcher / "qm4/player.txt").string() +
                " aside (is the game or another program using it?): Input/output error (os error 5) Nothing was "
                "changed.");
  // The failed attempt may have used up part of the package. Without a fresh one the next attempt
  // could fail for a missing file and give another message.
  plant_package();
  ops = failing_ops([&](const fs::path& from, const fs::path&) { return from == package / "runtime/qm4_rt.dll"; },
                    std::errc::io_error);
  EXPECT_EQ(install_release(launcher, package, backup, ops).error(),
            "cannot put " + (launcher / "runtime/qm4_rt.dll").string() +
                " in place: Input/output error (os error 5) Nothing was changed.");
  // A file where the package brings a folder, which is not the package's to clean.
  write_bytes(launcher / "engine", "in the way");
  plant_package();
  // Runs with the system's own operations: the failure comes from creating the folder engine over
  // a file, not from a refused rename. ENOTDIR is 20 on Linux.
  auto blocked = install_release(launcher, package, backup);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "cannot create " + (launcher / "engine").string() + ": Not a directory (os error 20) Nothing was changed.");
  EXPECT_EQ(read_bytes(launcher / "engine"), "in the way");
}

// The release turns the file runtime/extra into a folder; a later step fails.
// The rollback empties and removes the new folder before it puts the old
// file back in its place.
TEST_F(InstallRelease, RollbackPutsBackAFileTheReleaseTurnedIntoAFolder) {
  write_bytes(launcher / "runtime/extra", "old file");
  auto ops = failing_ops([&](const fs::path& from, const fs::path&) { return from == package / "runtime/qm4_rt.dll"; },
                         std::errc::io_error);
  auto installed = install_release(launcher, package, backup, ops);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().ends_with("Nothing was changed.")) << installed.error();
  EXPECT_EQ(read_bytes(launcher / "runtime/extra"), "old file");
  EXPECT_FALSE(fs::exists(core::backup_keep_marker(backup)));
}

// The release turns the folder qm4/hooks (with a folder inside) into a file.
// It installs; and when a later step fails, the folder and its files return.
TEST_F(InstallRelease, AFolderTheReleaseTurnsIntoAFile) {
  // The failing round has to go first, because its rollback leaves the old folder for the second
  // round to install over. The other way round, qm4/hooks would already be a file and
  // create_directories would throw.
  for (const bool later_step_fails : {true, false}) {
    SCOPED_TRACE(later_step_fails ? "a later step fails" : "installed");
    fs::create_directories(launcher / "qm4/hooks/empty");
    write_bytes(launcher / "qm4/hooks/deep/table.txt", "hooks v1");
    plant_package();
    // plant_package has just made this a folder, so it must go before a file can take its name.
    fs::remove_all(package / "qm4/hooks");
    write_bytes(package / "qm4/hooks", "hooks as one file");
    auto ops = failing_ops([&](const fs::path& from,
                               const fs::path&) { return later_step_fails && from == package / "runtime/qm4_rt.dll"; },
                           std::errc::io_error);
    auto installed = install_release(launcher, package, backup, ops);
    if (later_step_fails) {
      ASSERT_FALSE(installed);
      EXPECT_TRUE(installed.error().ends_with("Nothing was changed.")) << installed.error();
      EXPECT_EQ(read_bytes(launcher / "qm4/hooks/deep/table.txt"), "hooks v1");
      EXPECT_TRUE(fs::is_directory(launcher / "qm4/hooks"));
    } else {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(read_bytes(launcher / "qm4/hooks"), "hooks as one file");
      // Files from inside the replaced folder keep their relative path in the backup, at whatever
      // depth.
      EXPECT_EQ(read_bytes(backup / "qm4/hooks/deep/table.txt"), "hooks v1");
    }
  }
}

TEST_F(InstallRelease, FailedRollbackKeepsTheBackupAndSaysSo) {
  // Putting the runtime in place fails, and so does moving the old launcher back.
  auto ops = failing_ops(
      [&](const fs::path& from, const fs::path&) {
        // The first condition makes the install fail, the second then blocks one move of the
        // rollback. The old runtime file is not matched and goes back, hence "1 file(s)" in the
        // message.
        return from == package / "runtime/qm4_rt.dll" || from == backup / "qm4-launcher";
      },
      std::errc::io_error);
  auto installed = install_release(launcher, package, backup, ops);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "cannot put " + (launcher / "runtime/qm4_rt.dll").string() +
                                   " in place: Input/output error (os error 5) 1 file(s) could not be put back; "
                                   "their old versions are kept in " +
                                   backup.string() + ".");
  EXPECT_EQ(read_bytes(backup / "qm4-launcher"), "old launcher");
  // Neither version is in place: the new file was taken out and the old one could not return. The
  // copy in the backup is the last one, which is why the marker must stay.
  EXPECT_FALSE(fs::exists(launcher / "qm4-launcher"));
  EXPECT_TRUE(fs::exists(core::backup_keep_marker(backup)));

  // The next install keeps the only copy of the old launcher.
  auto again = install_release(launcher, package, backup);
  // The refusal has to come before the step that clears an earlier backup, or that last copy would
  // be lost.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "A previous update could not be undone completely; its old files are kept in " +
                               backup.string() + ". Restore them or remove that folder first.");
  EXPECT_EQ(read_bytes(backup / "qm4-launcher"), "old launcher");

  // The next start-up finishes the rollback.
  finish_interrupted_install(launcher, backup);
  EXPECT_EQ(read_bytes(launcher / "qm4-launcher"), "old launcher");
  EXPECT_EQ(read_bytes(launcher / "runtime/qm4_rt.dll"), "old runtime");
  EXPECT_FALSE(fs::exists(core::backup_keep_marker(backup)));
}

// A marker whose backup is gone guards nothing: start-up drops it, and so
// does an install, which then goes ahead.
TEST_F(InstallRelease, AMarkerWithoutItsBackupIsDropped) {
  const fs::path marker = core::backup_keep_marker(backup);
  // An empty marker holds no plan, just as in the first round of the next test. The absent backup
  // folder is what allows dropping it here.
  write_bytes(marker, "");
  finish_interrupted_install(launcher, backup);
  EXPECT_FALSE(fs::exists(marker));
  write_bytes(marker, "");
  ASSERT_TRUE(install_release(launcher, package, backup));
  EXPECT_EQ(read_bytes(launcher / "qm4-launcher"), "new launcher");
  EXPECT_FALSE(fs::exists(marker));
}

// A marker without a plan (an older launcher's, or a damaged one) tells
// nothing about what moved: it stays with the backup, and nothing moves.
TEST_F(InstallRelease, AMarkerWithoutAPlanStays) {
  const fs::path marker = core::backup_keep_marker(backup);
  const Tree before = snapshot(launcher);
  plant(backup, {{"qm4-launcher", "older launcher"}});
  // The texts are an empty one, an entry that leads out of the launcher folder, and an entry with
  // no closing NUL. That NUL is appended as a char because a std::string built from a literal
  // stops at the first one.
  for (const std::string& text : {std::string(), std::string("qm4 update journal 1\nA../outside") + '\0',
                                  std::string("qm4 update journal 1\nAqm4-launcher")}) {
    write_bytes(marker, text);
    finish_interrupted_install(launcher, backup);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(read_bytes(backup / "qm4-launcher"), "older launcher");
    // Since no round moves anything, the next one starts from the same folders.
    EXPECT_EQ(snapshot(launcher), before);
  }
}

// A process killed at any point of an install (here the install's own
// process, killed just before or just after its k-th rename) leaves the
// marker; the next start-up puts the launcher folder back as it was, or
// leaves the new release when the install had finished, and clears the rest.
class KilledInstall : public InstallRelease {
 protected:
  // Adds a file the release turns into a folder, a folder it turns into a
  // file, and the release layout's marker file.
  void reset() {
    // A finished round leaves runtime/extra as a folder and qm4/hooks as a file. Planting over
    // that would fail, so the launcher is rebuilt from nothing.
    fs::remove_all(launcher);
    // Plants the package again too, which the previous install has used up.
    InstallRelease::SetUp();
    plant(launcher, {{"runtime/extra", "a file where the release has a folder"},
                     {"qm4/hooks/deep/table.txt", "deep hooks v1"},
                     {"tools/python/python.exe", "release layout"}});
    fs::create_directories(launcher / "qm4/hooks/empty");
    fs::remove_all(package / "qm4/hooks");
    write_bytes(package / "qm4/hooks", "hooks as one file");
  }

  // The two sides of a rename differ in how far the disk got: with k = 2, Before leaves two
  // renames done and After leaves three. Recovery must cope with a move that was planned but not
  // made, and with one made but never followed up.
  enum class Kill { Before, After };
  // Runs the install in a child killed with SIGKILL at rename `k`; answers
  // whether the install got to its end instead.
  bool install_killed_at(int k, Kill when) {
    // The kill ends just the child, while its changes on disk stay for the parent to examine.
    // SIGKILL cannot be caught, so no destructor or cleanup code runs, as in a real crash.
    const pid_t child = ::fork();
    // This branch must end in _exit. Returning would let the child carry on with the remaining
    // tests as a second test process.
    if (child == 0) {
      int renames = 0;
      auto system = system_file_ops();
      FileOps ops{[&](const fs::path& from, const fs::path& to) {
                    if (when == Kill::Before && renames == k) ::raise(SIGKILL);
                    auto ec = system.rename(from, to);
                    if (when == Kill::After && renames == k) ::raise(SIGKILL);
                    // Goes up after both checks, so Before and After mean the same rename for a
                    // given k.
                    ++renames;
                    return ec;
                  },
                  system.sleep};
      ::_exit(install_release(launcher, package, backup, ops) ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      // Holds even for Before with k = 0, when nothing has moved yet: the marker has to be written
      // ahead of the first rename.
      EXPECT_TRUE(fs::exists(core::backup_keep_marker(backup)));
      return false;
    }
    // Reached when the install made fewer than k + 1 renames. Exit code 1 would mean that it
    // returned an error of its own.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return true;
  }
};

TEST_F(KilledInstall, StartUpLeavesOneWholeRelease) {
  reset();
  // Taken after reset, which adds files that SetUp alone does not plant.
  const Tree old_release = snapshot(launcher);
  int renames = 0;
  auto system = system_file_ops();
  FileOps counting{[&](const fs::path& from, const fs::path& to) {
                     ++renames;
                     return system.rename(from, to);
                   },
                   system.sleep};
  // An undisturbed install supplies both the expected new tree and the number of renames, which
  // sets the range of kill points below.
  ASSERT_TRUE(install_release(launcher, package, backup, counting));
  const Tree new_release = snapshot(launcher);
  ASSERT_NE(new_release, old_release);
  // Guards the loop itself: with very few renames it would pass while trying hardly anything.
  ASSERT_GT(renames, 10);

  for (const auto when : {Kill::Before, Kill::After}) {
    // Renames are numbered from 0, so the last k is never reached and that install runs to its
    // end. With 12 renames, k = 0 to 11 are kills and k = 12 finishes.
    for (int k = 0; k <= renames; ++k) {
      SCOPED_TRACE(testing::Message() << (when == Kill::Before ? "before" : "after") << " rename " << k);
      reset();
      const bool finished = install_killed_at(k, when);
      EXPECT_EQ(finished, k == renames);
      finish_interrupted_install(launcher, backup);
      // A kill just after the last rename still counts as unfinished: each file is in place, but
      // the marker remains and the old release comes back.
      EXPECT_EQ(snapshot(launcher), finished ? new_release : old_release);
      EXPECT_FALSE(fs::exists(core::backup_keep_marker(backup)));
      if (!finished) {
        // The folders the install made went with their files.
        EXPECT_FALSE(fs::exists(launcher / "engine"));
        EXPECT_TRUE(fs::is_directory(launcher / "qm4/hooks"));
      }
      // Comes after finish_interrupted_install, which still needs the backup to put old files
      // back.
      EXPECT_EQ(clean_update_leftovers(launcher), std::nullopt);
      EXPECT_FALSE(fs::exists(launcher / "update"));
    }
  }
}

struct RetryCase {
  const char* name;
  int refusals;  // attempts refused before one succeeds
  std::errc error;
  bool succeeds;
  // The waits expected between attempts, in order; empty when the first answer settles the matter.
  std::vector<std::chrono::milliseconds> waits;
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class RenameWithRetry : public test_support::TempDirTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RenameWithRetry, WaitsOnlyWhileAccessIsDenied) {
  const auto& c = GetParam();
  write_bytes(m_dir / "a", "payload");
  int attempts = 0;
  std::vector<std::chrono::milliseconds> waits;
  // With refusals = 2, attempts 0 and 1 are refused and the third reaches the real rename.
  auto ops = failing_ops([&](const fs::path&, const fs::path&) { return attempts++ < c.refusals; }, c.error, &waits);
  auto ec = rename_with_retry(m_dir / "a", m_dir / "b", ops);
  EXPECT_EQ(!ec, c.succeeds) << ec.message();
  if (!c.succeeds) {
    EXPECT_EQ(ec, std::make_error_code(c.error));
  }
  EXPECT_EQ(waits, c.waits);
  // After a failure "b" does not exist, and the check counts on read_bytes giving an empty string
  // for it.
  EXPECT_EQ(read_bytes(m_dir / "b"), c.succeeds ? "payload" : "");
}

// Waits double from 100 ms, and five of them allow six attempts. Five refusals therefore still
// succeed, while the sixth ends the series with no further wait. OtherErrorAtOnce refuses just
// once, so a second attempt would succeed; its failure shows that none was made.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenameWithRetry,
    ::testing::Values(
        RetryCase{"FirstTry", 0, std::errc::permission_denied, true, {}},
        RetryCase{"DeniedFiveTimes", 5, std::errc::permission_denied, true, {100ms, 200ms, 400ms, 800ms, 1600ms}},
        RetryCase{"NotPermittedTwice", 2, std::errc::operation_not_permitted, true, {100ms, 200ms}},
        RetryCase{"DeniedSixTimes", 6, std::errc::permission_denied, false, {100ms, 200ms, 400ms, 800ms, 1600ms}},
        RetryCase{"OtherErrorAtOnce", 1, std::errc::io_error, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallRelease, RefusedRenamesAreRetriedDuringAnInstall) {
  // The path is tested first in the condition below, so only moves of the new launcher file raise
  // the count. Three refusals stay within the five retries, and the fourth attempt goes through.
  int refusals = 0;
  auto ops = failing_ops(
      [&](const fs::path& from, const fs::path&) { return from == package / "qm4-launcher" && refusals++ < 3; },
      std::errc::permission_denied);
  ASSERT_TRUE(install_release(launcher, package, backup, ops));
  EXPECT_EQ(read_bytes(launcher / "qm4-launcher"), "new launcher");
}

TEST(ListFiles, LinksAreEntriesAndPathsSortByComponent) {
  test_support::TempDir dir;
  const fs::path root = dir.path();
  plant(root, {{"a.b", "1"}, {"a/b", "2"}, {"a/c/d", "3"}, {"z", "4"}});
  fs::create_directory_symlink("a", root / "link-to-folder");
  fs::create_symlink("missing", root / "dangling");
  // As plain strings "a.b" would come before "a/b", since '.' sorts before '/'. By component, "a"
  // is compared with "a.b" and comes first. The link to the folder is one entry and is not
  // entered, and the dangling link is listed too.
  std::vector<fs::path> expected{"a/b", "a/c/d", "a.b", "dangling", "link-to-folder", "z"};
  EXPECT_EQ(list_files(root), expected);
  // A missing root gives an empty list rather than an error.
  EXPECT_TRUE(list_files(root / "absent").empty());
}

class CheckRebuild : public test_support::TempDirTest {
 protected:
  const fs::path launcher = m_dir / "L";
  const fs::path game = m_dir / "G";
  const fs::path backup = core::update_backup_dir(launcher);
  void SetUp() override {
    // Has to exist, because a missing qm4.exe decides the answer before any comparison counts.
    write_bytes(game / "qm4.exe", "built");
    // Both sides start out equal, so a difference in a test comes from what that test changes.
    plant(launcher / "qm4", {{"hooks/table.txt", "v1"}, {"stubs/a.c", "int a;"}});
    plant(backup / "qm4", {{"hooks/table.txt", "v1"}, {"stubs/a.c", "int a;"}});
  }
};

// The steps build on each other's state, so their order matters. The first member of the decision
// has three answers: true, false, and nullopt when there is nothing to compare with.
TEST_F(CheckRebuild, Reasons) {
  EXPECT_EQ(check_rebuild(launcher, game), (RebuildDecision{false, ""}));

  write_bytes(launcher / "qm4/stubs/a.c", "int a = 1;");
  // Same file names with different contents: the reason names the file.
  EXPECT_EQ(check_rebuild(launcher, game), (RebuildDecision{true, "stubs/a.c changed"}));

  // Undoes the previous change, so that the extra file b.c is the one difference left. Differing
  // sets of files get the general reason, without a name.
  write_bytes(launcher / "qm4/stubs/a.c", "int a;");
  write_bytes(launcher / "qm4/stubs/b.c", "int b;");
  EXPECT_EQ(check_rebuild(launcher, game), (RebuildDecision{true, "hook tables or stub sources changed"}));
  fs::remove(launcher / "qm4/stubs/b.c");
  fs::remove(launcher / "qm4/hooks/table.txt");
  EXPECT_EQ(check_rebuild(launcher, game), (RebuildDecision{true, "hook tables or stub sources changed"}));

  // A qm4 folder on one side only is a change, whichever side has it.
  fs::remove_all(backup / "qm4");
  EXPECT_EQ(check_rebuild(launcher, game), (RebuildDecision{true, "hook tables or stub sources changed"}));
  // Moves the folder across, so that now the backup alone has it.
  fs::rename(launcher / "qm4", backup / "qm4");
  EXPECT_EQ(check_rebuild(launcher, game), (RebuildDecision{true, "hook tables or stub sources changed"}));

  fs::remove_all(backup / "qm4");
  // The backup folder still exists and neither side has a qm4 folder, which counts as no change.
  EXPECT_EQ(check_rebuild(launcher, game), (RebuildDecision{false, ""}));

  fs::remove_all(backup);
  // With no backup folder at all the question stays open, which is not the same as "no rebuild".
  EXPECT_EQ(check_rebuild(launcher, game), (RebuildDecision{std::nullopt, ""}));

  fs::remove(game / "qm4.exe");
  // The backup is still missing here as well, so the unbuilt game takes precedence over the open
  // answer.
  EXPECT_EQ(check_rebuild(launcher, game), (RebuildDecision{true, "qm4.exe is not built yet"}));
}

TEST_F(CheckRebuild, UnreadableFilesCountEqualOnlyOnBothSides) {
  // A dangling link is listed as an entry but cannot be read. Unreadable on both sides counts as
  // equal; below, one side becomes readable and the file counts as changed.
  fs::create_symlink("nowhere", launcher / "qm4/stubs/gone");
  fs::create_symlink("nowhere", backup / "qm4/stubs/gone");
  EXPECT_EQ(check_rebuild(launcher, game), (RebuildDecision{false, ""}));
  fs::remove(backup / "qm4/stubs/gone");
  write_bytes(backup / "qm4/stubs/gone", "readable");
  EXPECT_EQ(check_rebuild(launcher, game), (RebuildDecision{true, "stubs/gone changed"}));
}

TEST_F(CheckRebuild, AfterARealInstall) {
  const fs::path package = m_dir / "pkg";
  plant(package, {{"qm4/hooks/table.txt", "v2"}, {"qm4/stubs/a.c", "int a;"}});
  // Drops the backup that SetUp planted, so the comparison runs against the one the install makes.
  fs::remove_all(backup);
  ASSERT_TRUE(install_release(launcher, package, backup));
  // a.c is the same in both releases, so the hook table is the file named.
  EXPECT_EQ(check_rebuild(launcher, game), (RebuildDecision{true, "hooks/table.txt changed"}));
}

}  // namespace
}  // namespace update
