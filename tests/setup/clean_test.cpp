#include "setup/clean.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/bind_mounts.h"
#include "common/game_files.h"
#include "common/layout_fixture.h"
#include "common/temp_dir.h"
#include "nup/import.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test_support::read_bytes;
using test_support::write_text;

std::string ids_of(const std::vector<setup::CleanItem>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item.id;
  return out;
}

const setup::CleanItem* find(const std::vector<setup::CleanItem>& items, std::string_view id) {
  for (const auto& item : items)
    if (item.id == id) return &item;
  return nullptr;
}

class Clean : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path g = root / "game";
  setup::CleanRoots roots{g, std::nullopt, g / "nup_dump", {}, {}};
  test_support::BindMounts mounts;  // detached before `tmp` goes

  // Binds a fresh folder over `at`; false when this machine allows no mounting.
  bool bind_mount(const fs::path& at, const fs::path& fresh) { return mounts.bind(fresh, at); }
};

TEST_F(Clean, EmptyGameFolder) {
  fs::create_directories(g);
  EXPECT_EQ(setup::scan_clean_groups(roots, false).size(), 0u);
  EXPECT_EQ(setup::clean_run(roots, {"build", "nup", "logs"}, false).value_or(1), 0u);
}

TEST_F(Clean, GroupsAndNameRules) {
  write_text(g / "build/obj/a.o", "1234");
  write_text(g / "build/lift/b", "12");
  write_text(g / "nup_dump/romfs/x", "123");
  write_text(g / "setup/engine.log");
  write_text(g / "setup/engine.LOG");  // not "log" exactly
  write_text(g / "setup/other.txt");
  for (auto name : {"crash_0001.txt", "qm4.dmp", "jorv_fatal.txt", "Crash.txt", "jorv_freeze.txt", "jorv.log",
                    "zig-windows.zip", "streamline-sdk-v2.14.16.zip", "qm4.zip.part", "other.zip", "ZIG-x.zip"})
    write_text(g / name);
  fs::create_directories(g / "crash-folder");  // a folder directly in the game folder is not a log
  write_text(g / "upscalers/dlss.part");
  write_text(g / "tools/build/zig-linux.zip");
  write_text(g / "save/account/0001.work.tmp");
  write_text(g / "save/account/0001.sav");
  write_text(g / "shader_cache/s.bin", "12345");

  auto items = setup::scan_clean_groups(roots, false);
  EXPECT_EQ(ids_of(items), "build,nup,logs,downloads,leftovers,shaders");
  const auto line = [&](const std::string& rel) { return (g / rel).string(); };
  EXPECT_EQ(json(items[0]).dump(), json({{"id", "build"},
                                         {"path", line("build/lift") + "\n" + line("build/obj")},
                                         {"bytes", 6},
                                         {"blocked", nullptr}})
                                       .dump());
  EXPECT_EQ(find(items, "nup")->bytes, 3u);
  EXPECT_EQ(find(items, "logs")->path, line("setup/engine.log") + "\n" + line("crash_0001.txt") + "\n" +
                                           line("jorv_fatal.txt") + "\n" + line("qm4.dmp"));
  EXPECT_EQ(find(items, "downloads")->path, line("upscalers/dlss.part") + "\n" + line("tools/build/zig-linux.zip") +
                                                "\n" + line("qm4.zip.part") + "\n" +
                                                line("streamline-sdk-v2.14.16.zip") + "\n" + line("zig-windows.zip"));
  EXPECT_EQ(find(items, "leftovers")->path, line("save/account/0001.work.tmp"));

  // A fresh scan decides; unknown ids are ignored.
  auto freed = setup::clean_run(roots, {"logs", "leftovers", "unknown"}, false);
  ASSERT_TRUE(freed) << freed.error();
  EXPECT_EQ(*freed, 5u);
  EXPECT_FALSE(fs::exists(g / "qm4.dmp"));
  EXPECT_TRUE(fs::exists(g / "Crash.txt"));
  EXPECT_TRUE(fs::exists(g / "save/account/0001.sav"));
  EXPECT_FALSE(fs::exists(g / "save/account/0001.work.tmp"));
  EXPECT_EQ(setup::clean_run(roots, {}, false).value_or(1), 0u);
  EXPECT_EQ(ids_of(setup::scan_clean_groups(roots, false)), "build,nup,downloads,shaders");
}

TEST_F(Clean, UpdateBackupUnlessAnUnfinishedRollbackKeepsIt) {
  write_text(g / "update/old/qm4-launcher", "12");
  EXPECT_EQ(find(setup::scan_clean_groups(roots, false), "downloads")->path, (g / "update/old").string());
  write_text(g / "update/old.keep");
  EXPECT_EQ(find(setup::scan_clean_groups(roots, false), "downloads"), nullptr);
  EXPECT_EQ(setup::clean_run(roots, {"downloads"}, false).value_or(1), 0u);
  EXPECT_TRUE(fs::exists(g / "update/old/qm4-launcher"));
}

TEST_F(Clean, CheckoutBuildFolder) {
  roots.build = root / "repo/qm4/build/301";
  write_text(*roots.build / "obj/x.o", "123");
  write_text(*roots.build / "boot-mirel/qm4.exe");
  auto items = setup::scan_clean_groups(roots, false);
  ASSERT_EQ(ids_of(items), "build");
  EXPECT_EQ(items[0].path, (*roots.build / "obj").string());
  ASSERT_EQ(setup::clean_run(roots, {"build"}, false).value_or(0), 3u);
  EXPECT_TRUE(fs::exists(*roots.build / "boot-mirel/qm4.exe"));
}

TEST_F(Clean, LinksAreRemovedAsLinks) {
  write_text(root / "elsewhere/big", std::string(1000, 'x'));
  write_text(g / "build/obj/a.o", "12");
  fs::create_directory_symlink(root / "elsewhere", g / "build/obj/link");
  fs::create_symlink(root / "gone", g / "shader_cache");  // a dangling link is listed too
  auto items = setup::scan_clean_groups(roots, false);
  ASSERT_EQ(ids_of(items), "build,shaders");
  EXPECT_EQ(items[0].bytes, 2u);
  EXPECT_EQ(items[1].bytes, 0u);
  EXPECT_EQ(setup::clean_run(roots, {"build", "shaders"}, false).value_or(0), 2u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(g / "build/obj")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(g / "shader_cache")));
  EXPECT_EQ(fs::file_size(root / "elsewhere/big"), 1000u);
}

TEST_F(Clean, NamesThatAreNotText) {
  const std::string feed = "crash\nqm4.dmp";
  const std::string bytes = "crash-\xff\xfe.txt";
  write_text(g / feed, "123");
  write_text(g / bytes, "45");
  write_text(g / "qm4.dmp", "kept?");  // what the first name's display lines would name
  auto items = setup::scan_clean_groups(roots, false);
  ASSERT_EQ(ids_of(items), "logs");
  EXPECT_NE(items[0].path.find("crash-\xef\xbf\xbd\xef\xbf\xbd.txt"), std::string::npos);
  ASSERT_EQ(setup::clean_run(roots, {"logs"}, false).value_or(0), 3u + 2u + 5u);
  EXPECT_FALSE(fs::exists(g / feed));
  EXPECT_FALSE(fs::exists(g / bytes));
  EXPECT_FALSE(fs::exists(g / "qm4.dmp"));
  EXPECT_TRUE(fs::exists(g));
}

TEST_F(Clean, NupBlocked) {
  write_text(g / "nup_dump/romfs/file", "1");
  write_text(g / "work/logs/run.log", "12");
  // Not listed while missing, even when it would be blocked.
  setup::CleanRoots missing = roots;
  missing.unpack = root / "none";
  missing.protected_paths = {root / "none/romfs"};
  EXPECT_EQ(find(setup::scan_clean_groups(missing, true), "nup"), nullptr);

  EXPECT_EQ(find(setup::scan_clean_groups(roots, true), "nup")->blocked, std::string(setup::TEXT_IMPORT_WRITING));
  auto run = setup::clean_run(roots, {"nup"}, true);
  EXPECT_EQ(run.error(), "nup: a .nup import is writing into this folder");

  roots.protected_paths = {g / "nup_dump/romfs"};
  EXPECT_EQ(find(setup::scan_clean_groups(roots, true), "nup")->blocked, std::string(setup::TEXT_DATA_READ_HERE));
  run = setup::clean_run(roots, {"nup", "logs"}, false);
  EXPECT_EQ(run.error(), "nup: the game's data is read from this folder");
  EXPECT_FALSE(fs::exists(g / "work/logs"));
  EXPECT_TRUE(fs::exists(g / "nup_dump/romfs/file"));
}

TEST_F(Clean, RootsProtectTheChosenGameFiles) {
  using namespace test_support;
  const fs::path repo = root / "repo";
  make_repo(repo);
  write_supported_builds(repo, build_id('A') + " 3.0.1\n");
  const fs::path unpack = repo / "game/nup_dump";
  make_game_files(unpack, build_id('A'));
  core::Config config;
  config.dump_dir = unpack.string();
  fs::create_directories(repo / "build");
  auto found = setup::clean_roots(layout_of(repo / "build", config));
  EXPECT_EQ(found.game, repo / "work/play");
  EXPECT_EQ(found.build, repo / "qm4/build/301");
  EXPECT_EQ(found.unpack, unpack);
  EXPECT_EQ(find(setup::scan_clean_groups(found, false), "nup")->blocked, std::string(setup::TEXT_DATA_READ_HERE));

  // Game files elsewhere: the unpack folder may go.
  config.dump_dir = (root / "dump").string();
  make_game_files(root / "dump", build_id('A'));
  found = setup::clean_roots(layout_of(repo / "build", config));
  EXPECT_EQ(find(setup::scan_clean_groups(found, false), "nup")->blocked, std::nullopt);
}

TEST_F(Clean, MountPointsAreNeverEntered) {
  write_text(g / "build/obj/a.o", "12");
  if (!bind_mount(g / "build/obj/mounted", root / "other-fs")) GTEST_SKIP() << "mounting is not allowed here";
  write_text(root / "other-fs/kept", "12345");
  ASSERT_TRUE(bind_mount(g / "shader_cache", root / "other-fs2"));
  write_text(root / "other-fs2/kept", "123");

  auto items = setup::scan_clean_groups(roots, false);
  ASSERT_EQ(ids_of(items), "build,shaders");
  EXPECT_EQ(items[0].bytes, 2u);
  EXPECT_EQ(items[1].bytes, 0u);
  auto run = setup::clean_run(roots, {"build", "shaders"}, false);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "cannot remove " + (g / "build/obj").string() +
                             ": Device or resource busy (os error 16)\ncannot remove " + (g / "shader_cache").string() +
                             ": Device or resource busy (os error 16)");
  EXPECT_FALSE(fs::exists(g / "build/obj/a.o"));
  EXPECT_TRUE(fs::exists(root / "other-fs/kept"));
  EXPECT_TRUE(fs::exists(root / "other-fs2/kept"));
}

// A group whose path runs through a link below the game folder is blocked:
// removing it would empty what the link leads to. A link in the group path's
// own place is removed as a link (see LinksAreRemovedAsLinks).
TEST_F(Clean, GroupsBehindALinkAreBlocked) {
  struct Case {
    std::string id, via, file;
  };
  const Case cases[] = {
      {"build", "build", "build/obj/a.o"},
      {"logs", "setup", "setup/engine.log"},
      {"logs", "work", "work/logs/run.log"},
      {"downloads", "upscalers", "upscalers/dlss.part"},
      {"downloads", "tools", "tools/build/zig-linux.zip"},
      {"downloads", "update", "update/old/qm4-launcher"},
      {"leftovers", "save/account", "save/account/0001.work.tmp"},
      {"shaders", "user", "user/cache/s.bin"},
  };
  write_text(g / "qm4.dmp", "12");  // in a group of its own, not behind a link
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path outside = root / "outside" / c.via;
    const fs::path below = fs::path(c.file).lexically_relative(c.via);
    write_text(outside / below, "precious");
    fs::create_directories((g / c.via).parent_path());
    fs::create_directory_symlink(outside, g / c.via);

    const std::string reason = "its path runs through " + (g / c.via).string() + ", a link or mount point";
    auto items = setup::scan_clean_groups(roots, false);
    ASSERT_NE(find(items, c.id), nullptr);
    EXPECT_EQ(find(items, c.id)->blocked, reason);
    EXPECT_EQ(find(items, "logs")->blocked, c.id == "logs" ? std::optional(reason) : std::nullopt);
    auto run = setup::clean_run(roots, {c.id}, false);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), c.id + ": " + reason);
    EXPECT_EQ(read_bytes(outside / below), "precious");
    fs::remove(g / c.via);
  }
  EXPECT_TRUE(fs::exists(g / "qm4.dmp"));
}

TEST_F(Clean, GroupsBehindAMountPointAreBlocked) {
  if (!bind_mount(g / "work", root / "other-fs")) GTEST_SKIP() << "mounting is not allowed here";
  write_text(root / "other-fs/logs/run.log", "kept");
  write_text(g / "setup/engine.log", "12");
  auto run = setup::clean_run(roots, {"logs"}, false);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "logs: its path runs through " + (g / "work").string() + ", a link or mount point");
  EXPECT_EQ(read_bytes(root / "other-fs/logs/run.log"), "kept");
  EXPECT_TRUE(fs::exists(g / "setup/engine.log"));
}

// The import's rule: removing the unpack folder may never delete the game,
// launcher or repository folder, whatever the unpack folder setting says.
TEST_F(Clean, NupThatHoldsTheGameLauncherOrRepositoryIsBlocked) {
  using namespace test_support;
  const fs::path y = root / "y";
  fs::create_directory_symlink(y, root / "y-link");
  struct Case {
    std::string name;
    fs::path launcher;
    std::string game_dir, unpack_dir;
    std::optional<fs::path> kept;  // what removing the unpack folder would delete
  };
  const Case cases[] = {
      {"the game folder is the unpack folder", root / "launcher", (y / "qm4-nup").string(), y.string(), y / "qm4-nup"},
      {"the game folder inside it", root / "launcher", (y / "qm4-nup/game").string(), y.string(), y / "qm4-nup/game"},
      {"the same reached through a link", root / "launcher", (y / "qm4-nup").string(), (root / "y-link").string(),
       y / "qm4-nup"},
      {"the launcher folder inside it", y / "qm4-nup/launcher", (root / "game").string(), y.string(),
       y / "qm4-nup/launcher"},
      {"a neighbour whose name starts the same", root / "launcher", (y / "qm4-nup-game").string(), y.string(),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_release(c.launcher);
    write_text(fs::path(c.game_dir) / "save/account/0001.sav", "save");
    write_text(y / "qm4-nup/base/exefs/main", "x");
    core::Config config;
    config.game_dir = c.game_dir;
    config.unpack_dir = c.unpack_dir;
    const auto found = setup::clean_roots(layout_of(c.launcher, config));
    const auto items = setup::scan_clean_groups(found, false);
    const auto* nup = find(items, "nup");
    ASSERT_NE(nup, nullptr);
    if (!c.kept) {
      EXPECT_EQ(nup->blocked, std::nullopt);
      continue;
    }
    const std::string reason = "removing this folder would delete " + c.kept->string();
    EXPECT_EQ(nup->blocked, reason);
    auto run = setup::clean_run(found, {"nup"}, false);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "nup: " + reason);
    EXPECT_EQ(read_bytes(fs::path(c.game_dir) / "save/account/0001.sav"), "save");
    EXPECT_TRUE(fs::exists(c.launcher / "tools/python/python.exe"));
  }
}

}  // namespace
