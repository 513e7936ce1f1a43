#include "platform/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "common/write_limit.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/tree.h"

namespace {

namespace fs = std::filesystem;

// The names in a folder, sorted.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The status flags of this process's descriptor open on `file`, as the
// kernel lists them under /proc (-1 when none is open on it).
int open_flags_of(const fs::path& file) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) != file) continue;
    std::ifstream info(fs::path("/proc/self/fdinfo") / fd.path().filename());
    for (std::string key; info >> key;) {
      if (key != "flags:") continue;
      int flags = 0;
      info >> std::oct >> flags;
      return flags;
    }
  }
  return -1;
}

// Each test's own folder, `dir`.
class FsTest : public test_support::TempDirTest {
 protected:
  const fs::path& dir = m_dir;
};

TEST(OsErrorText, MessageThenNumber) {
  EXPECT_EQ(platform::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::error_text(std::make_error_code(std::errc::is_a_directory)), "Is a directory (os error 21)");
}

// An error becomes text only through message(): a Result cannot pick one up
// unnoticed, with or without its action and path.
static_assert(!std::is_convertible_v<platform::Error, std::string>);

TEST(FsError, OneSentenceForEveryKindOfReason) {
  struct Case {
    std::unexpected<std::string> built;
    std::string text;
  };
  const fs::path odd = "/games/a\\b \xFF";
  const Case cases[] = {
      {platform::fs_error("create", "/games/qm4", std::make_error_code(std::errc::no_space_on_device)),
       "cannot create /games/qm4: No space left on device (os error 28)"},
      {platform::fs_error("read", "rel/x.ini", std::error_code(ENOENT, std::system_category())),
       "cannot read rel/x.ini: No such file or directory (os error 2)"},
      {platform::fs_error("open", odd, std::make_error_code(std::future_errc::no_state)),
       "cannot open /games/a\\b \xFF: " + std::make_error_code(std::future_errc::no_state).message()},
      {platform::fs_error("copy", "/m/a.txt", "not a regular file"), "cannot copy /m/a.txt: not a regular file"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built.error(), c.text);

  EXPECT_EQ(platform::os_error("write", odd, ENOSPC).message(),
            "cannot write /games/a\\b \xFF: No space left on device (os error 28)");
  EXPECT_EQ(platform::detail_error("read", "/x", "not a file").message(), "cannot read /x: not a file");
  EXPECT_EQ(platform::detail_error({}, {}, "no child process to wait for").message(), "no child process to wait for");
  const platform::Error system{"start", "tool", platform::ErrorKind::System, EACCES, {}};
  EXPECT_EQ(system.reason(), platform::system_error_text(EACCES));
}

TEST_F(FsTest, WriteFileAtomicCreatesAndReplaces) {
  fs::path target = dir / "a" / "b" / "settings.json";
  ASSERT_TRUE(platform::write_file_atomic(target, "first").has_value());
  ASSERT_TRUE(platform::write_file_atomic(target, "second, longer").has_value());
  EXPECT_EQ(platform::read_file(target).value_or(""), "second, longer");
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST_F(FsTest, WriteFileAtomicNeverWritesThroughAPlantedLink) {
  // Links at the old fixed temporary name and at a name of the new pattern,
  // aimed at a file outside: neither is written through, both are cleared.
  fs::path outside = dir / "outside";
  fs::create_directories(outside);
  ASSERT_TRUE(platform::write_file_atomic(outside / "victim", "precious").has_value());
  fs::path folder = dir / "game";
  fs::create_directories(folder);
  fs::create_symlink(outside / "victim", folder / "vemo.ini.tmp");
  fs::create_symlink(outside / "victim", folder / "vemo.ini.tmp.AbCdEf012345");
  ASSERT_TRUE(platform::write_file_atomic(folder / "vemo.ini", "[gfx]\n").has_value());
  EXPECT_EQ(platform::read_file(outside / "victim").value_or(""), "precious");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder / "vemo.ini")));
  EXPECT_EQ(platform::read_file(folder / "vemo.ini").value_or(""), "[gfx]\n");
  EXPECT_EQ(entries(folder), std::vector<std::string>{"vemo.ini"});
}

// Restores the platform's own temporary names and stops recording durable steps.
struct FileSeamsReset {
  ~FileSeamsReset() {
    platform::set_temp_suffixes_for_tests({});
    platform::set_durable_steps_for_tests({});
  }
};

TEST_F(FsTest, WriteFileAtomicSyncsTheDataBeforeTheRenameAndTheFolderAfter) {
  // A rename that reaches the disk before the data leaves an empty file after
  // a power cut; a folder left unsynced may lose the rename itself.
  FileSeamsReset reset;
  std::vector<std::string> steps;
  platform::set_durable_steps_for_tests([&](std::string_view step) { steps.emplace_back(step); });
  fs::path target = dir / "launcher.json";
  ASSERT_TRUE(platform::write_file_atomic(target, "first").has_value());
  ASSERT_TRUE(platform::write_file_atomic(target, "second").has_value());
  const std::vector<std::string> once = {"sync data", "rename", "sync folder"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(steps, twice);
}

TEST_F(FsTest, ALinkPlantedAtTheVeryTemporaryNameIsNeitherFollowedNorReplaced) {
  // The link appears at the name a write is about to take, after the clean-up
  // of leftovers: the exclusive, link-refusing creation must then pass over it
  // to another name, for both writers that share it.
  fs::path victim = dir / "outside" / "victim";
  fs::create_directories(victim.parent_path());
  ASSERT_TRUE(platform::write_file_atomic(victim, "precious").has_value());
  fs::path source = dir / "source.ini";
  ASSERT_TRUE(platform::write_file_atomic(source, "copied").has_value());
  struct Case {
    const char* name;
    bool old_file;
    std::function<bool(const fs::path&)> write;
    std::string expected;
  } cases[] = {
      {"atomic write, new file", false,
       [](const fs::path& t) { return platform::write_file_atomic(t, "new").has_value(); }, "new"},
      {"atomic write, replacing", true,
       [](const fs::path& t) { return platform::write_file_atomic(t, "new").has_value(); }, "new"},
      {"copy, replacing", true, [&](const fs::path& t) { return platform::copy_regular_file(source, t).has_value(); },
       "copied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileSeamsReset reset;
    fs::path folder = dir / "game" / std::to_string(&c - cases);
    fs::create_directories(folder);
    fs::path target = folder / "vemo.ini";
    if (c.old_file) {
      ASSERT_TRUE(platform::write_file_atomic(target, "old").has_value());
    }
    const fs::path planted = folder / "vemo.ini.tmp.PlantedLink0";
    int asked = 0;
    platform::set_temp_suffixes_for_tests([&] {
      if (asked++ > 0) return std::string("SecondName01");
      fs::create_symlink(victim, planted);
      return std::string("PlantedLink0");
    });
    ASSERT_TRUE(c.write(target));
    EXPECT_EQ(platform::read_file(victim).value_or(""), "precious");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted)));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(platform::read_file(target).value_or(""), c.expected);
    EXPECT_EQ(asked, 2);
  }
}

TEST_F(FsTest, WriteFileAtomicClearsOnlyItsOwnLeftovers) {
  fs::path target = dir / "launcher.json";
  std::vector<std::string> leftovers = {"launcher.json.tmp", "launcher.json.tmp.Z9y8X7w6V5u4"};
  std::vector<std::string> kept = {
      "launcher.json.tmp.short",          // not the pattern
      "launcher.json.tmp.AbCdEf0123456",  // one character too many
      "launcher.json.tmp.AbCdEf01234-",   // not a letter or digit
      "other.json.tmp",                   // another target's
      "launcher.json.tmp.000000000000",   // the pattern, but a folder
  };
  for (const auto& name : leftovers) ASSERT_TRUE(platform::write_file_atomic(dir / "keep" / name, "x").has_value());
  for (const auto& name : leftovers) fs::rename(dir / "keep" / name, dir / name);
  ::mkfifo((dir / "launcher.json.tmp.fifo00000000").c_str(), 0600);
  leftovers.push_back("launcher.json.tmp.fifo00000000");
  for (const auto& name : kept) ASSERT_TRUE(platform::write_file_atomic(dir / name, "x").has_value());
  fs::remove(dir / kept.back());
  fs::create_directories(dir / kept.back() / "inside");
  // A temporary file whose writer still runs (it holds its lock) stays.
  fs::path busy = dir / "launcher.json.tmp.BusyBusyBusy";
  int busy_fd = ::open(busy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(busy_fd, 0);
  ASSERT_EQ(::flock(busy_fd, LOCK_EX), 0);
  kept.push_back(busy.filename().string());

  ASSERT_TRUE(platform::write_file_atomic(target, "{}").has_value());
  ::close(busy_fd);
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / kept[4] / "inside"));
}

TEST_F(FsTest, AFileLargerThanItsCapIsRefusedUnread) {
  fs::path file = dir / "file";
  ASSERT_TRUE(platform::write_file_atomic(file, "text").has_value());
  EXPECT_EQ(platform::read_file_at_most(file, 4).value_or("?"), "text");
  EXPECT_EQ(platform::read_file_at_most(file, 3).error(),
            "cannot read " + file.string() + ": the file is larger than 3 bytes");
  // A sparse file: refused from its size alone.
  fs::resize_file(file, (1u << 30) + 1);
  auto refused = platform::read_file_at_most(file, 1u << 30);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason(), "the file is larger than 1024 MiB");
}

TEST_F(FsTest, OnlyRegularFilesAreRead) {
  // A FIFO would hold the open up forever and a device never ends; a folder
  // keeps the system's own text.
  fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path zero = dir / "zero";
  fs::create_symlink("/dev/zero", zero);
  fs::path folder = dir / "folder";
  fs::create_directories(folder);
  fs::path file = dir / "file";
  ASSERT_TRUE(platform::write_file_atomic(file, "text").has_value());
  struct Case {
    fs::path path;
    std::string message;
  } cases[] = {
      {fifo, "cannot read " + fifo.string() + ": not a file"},
      {zero, "cannot read " + zero.string() + ": not a file"},
      {folder, "cannot read " + folder.string() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::read_file(c.path).error(), c.message);
    EXPECT_EQ(platform::read_file_head(c.path, 4).error(), c.message);
    EXPECT_EQ(platform::read_file_at_most(c.path, 4).error(), c.message);
    EXPECT_EQ(platform::File::open_read(c.path).error(), c.message);
  }
  // The file read is not left non-blocking: its descriptor's flags, as the
  // kernel shows them, lack O_NONBLOCK.
  auto opened = platform::File::open_read(file);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const int flags = open_flags_of(file);
  ASSERT_NE(flags, -1);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_EQ(platform::read_file(file).value_or(""), "text");
}

TEST_F(FsTest, WriteFileAtomicFailureTexts) {
  fs::path folder_target = dir / "is-a-folder";
  fs::create_directories(folder_target / "inside");
  fs::path blocker = dir / "plain-file";
  ASSERT_TRUE(platform::write_file_atomic(blocker, "x").has_value());
  // A folder at the old fixed temporary name no longer stands in the way.
  fs::path old_temp_folder = dir / "tmp-folder.ini";
  fs::create_directories(dir / "tmp-folder.ini.tmp");

  struct Case {
    fs::path target;
    std::string message;
  } cases[] = {
      {folder_target, "cannot replace " + folder_target.string() + ": Is a directory (os error 21)"},
      {blocker / "sub" / "file.ini", "cannot create " + (blocker / "sub").string() + ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = platform::write_file_atomic(c.target, "data");
    ASSERT_FALSE(r.has_value()) << c.target;
    EXPECT_EQ(r.error(), c.message);
  }
  // A failed replacement leaves no temporary file and the old content alone.
  EXPECT_TRUE(fs::is_directory(folder_target / "inside"));
  EXPECT_TRUE(platform::write_file_atomic(old_temp_folder, "data").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "tmp-folder.ini.tmp"));

  // A failed write names its temporary file and removes it.
  fs::path written = dir / "written.ini";
  ASSERT_TRUE(platform::write_file_atomic(written, "old").has_value());
  {
    test_support::WriteLimit no_room;
    auto r = platform::write_file_atomic(written, "new");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("cannot write " + written.string() + ".tmp.")) << r.error();
    EXPECT_TRUE(r.error().ends_with(": File too large (os error 27)")) << r.error();
  }
  EXPECT_EQ(platform::read_file(written).value_or(""), "old");
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"is-a-folder", "plain-file", "tmp-folder.ini", "tmp-folder.ini.tmp",
                                                    "written.ini"}));
}

TEST_F(FsTest, FreeSpaceOfAFolderNotMadeYetIsItsAncestors) {
  auto here = platform::free_space(dir);
  auto missing = platform::free_space(dir / "not" / "made" / "yet");
  ASSERT_TRUE(here.has_value());
  ASSERT_TRUE(missing.has_value());
  // Same volume; other writers may move the number a little between calls.
  EXPECT_NEAR(static_cast<double>(*missing), static_cast<double>(*here), static_cast<double>(*here) / 100 + 1e6);

  // A relative path whose first part is missing is measured in the current folder.
  auto cwd = fs::current_path();
  fs::current_path(dir);
  auto relative = platform::free_space("not-made/yet");
  fs::current_path(cwd);
  EXPECT_TRUE(relative.has_value());
}

TEST_F(FsTest, IsLinkDoesNotFollow) {
  fs::path file = dir / "file";
  ASSERT_TRUE(platform::write_file_atomic(file, "x").has_value());
  fs::create_symlink(file, dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_directory_symlink(dir, dir / "folder-link");
  EXPECT_TRUE(platform::is_link(dir / "link"));
  EXPECT_TRUE(platform::is_link(dir / "dangling"));
  EXPECT_TRUE(platform::is_link(dir / "folder-link"));
  EXPECT_FALSE(platform::is_link(file));
  EXPECT_FALSE(platform::is_link(dir));
  EXPECT_FALSE(platform::is_link(dir / "missing"));
}

using test_support::ScopedEnv;

TEST(ConfigDir, FollowsXdgThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  } cases[] = {
      {"/xdg/config", "/home/player", fs::path("/xdg/config/app.id")},
      {"relative/config", "/home/player", fs::path("/home/player/.config/app.id")},
      {"", "/home/player", fs::path("/home/player/.config/app.id")},
      {nullptr, "/home/player", fs::path("/home/player/.config/app.id")},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(platform::config_dir("app.id"), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(ExecutablePath, IsThisTestProgram) {
  auto exe = platform::executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "test_platform");
  EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
}

}  // namespace
