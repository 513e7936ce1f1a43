#include "setup/clean.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/game_files.h"
#include "common/layout_fixture.h"
#include "common/temp_dir.h"
#include "nup/import.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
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
  setup::CleanRoots roots{g, std::nullopt, g / "nup_dump", {}};
  std::vector<fs::path> mounts;

  void TearDown() override {
    for (const auto& m : mounts) ::umount2(m.c_str(), MNT_DETACH);
  }

  // Binds a fresh folder over `at`; false when this machine allows no mounting.
  bool bind_mount(const fs::path& at, const fs::path& fresh) {
    fs::create_directories(at);
    fs::create_directories(fresh);
    if (::mount(fresh.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts.push_back(at);
    return true;
  }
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

}  // namespace
