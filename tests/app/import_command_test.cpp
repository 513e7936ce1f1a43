// import_nup as the page reaches it: the product's command table, the
// dispatcher and a recording shell.

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "app/dispatch.h"
#include "common/bind_mounts.h"
#include "common/fake_host.h"
#include "common/free_space.h"
#include "common/layout_fixture.h"
#include "common/places.h"
#include "common/printers.h"
#include "core/config.h"
#include "nup/import.h"
#include "nup/nup_fixture.h"
#include "platform/fs.h"

namespace {

namespace fs = std::filesystem;
using app::json;
using nuptest::read_bytes;

constexpr std::uint64_t GIB = 1ull << 30;

class ImportCommand : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  test_support::FakeHost host;
  test_support::FreeSpaceFigure free_space;
  app::App state{host, test_support::places_in(tmp.path()), {.free_space = free_space.probe()}};
  app::Dispatcher dispatcher{app::product_commands(), state};
  fs::path repo = tmp.path() / "repo";
  fs::path unpack = tmp.path() / "space" / "qm4-nup";
  fs::path package = tmp.path() / "game.nup";

  void SetUp() override {
    // Enough for any import below unless a test says otherwise: the checks
    // answer alike whatever this machine has free.
    free_space.set(40 * GIB);
    test_support::make_repo(repo);
    core::Config config;
    config.repo_dir = repo.string();
    config.unpack_dir = "  " + (tmp.path() / "space").string() + "\t";
    ASSERT_TRUE(core::save_config(state.places, config));
  }

  Result<json> import(const std::string& path) {
    std::promise<Result<json>> answer;
    auto future = answer.get_future();
    dispatcher.dispatch({"import_nup", json{{"path", path}}}, [&](Result<json> r) { answer.set_value(std::move(r)); });
    return future.get();
  }
  void write_sample() {
    using nupgen::node;
    nupgen::write_file(
        nupgen::build({nupgen::base(nupgen::folder("exefs", {node(nupgen::file("main", "code", nupgen::Codec::Zstd))}),
                                    nupgen::folder("romfs", {node(nupgen::file("a.bin", std::string(300, 'a')))}))}),
        package.string());
  }
};

TEST_F(ImportCommand, UnpacksIntoTheUnpackFolderWithProgressEvents) {
  write_sample();
  auto answer = import("  " + package.string() + " \n");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json(unpack.string()));
  EXPECT_EQ(read_bytes(unpack / "base/romfs/a.bin"), std::string(300, 'a'));
  auto events = host.events();
  ASSERT_EQ(events.size(), 2u);  // before a.bin (4 of 304 bytes done is past 1 %), and the end
  EXPECT_EQ(events[0].first, "nup-progress");
  EXPECT_EQ(events[0].second.dump(), R"({"done":4,"total":304,"file":"a.bin"})");
  EXPECT_EQ(events[1].second.dump(), R"({"done":304,"total":304,"file":""})");

  // Again: the marker matches, nothing is sent.
  ASSERT_TRUE(import(package.string()));
  EXPECT_EQ(host.events().size(), 2u);
}

TEST_F(ImportCommand, RefusesWhileSetupRunsOrAnotherImportRuns) {
  write_sample();
  state.setup->set_status({core::RunState::running, "setup", "", 0, 0});
  EXPECT_EQ(import(package.string()).error(), "Setup is running. Pause it first.");
  state.setup->set_status({core::RunState::done, "", "", 0, 0});
  {
    auto running = nup::ImportTicket::take();
    ASSERT_TRUE(running);
    EXPECT_EQ(import(package.string()).error(), "A .nup import is already running. Wait for it to finish.");
  }
  // A refused, failed or finished import leaves the way free.
  EXPECT_TRUE(import((tmp.path() / "none.nup").string()).error().starts_with("cannot open"));
  EXPECT_TRUE(import(package.string()));
  EXPECT_FALSE(fs::exists(tmp.path() / "space" / "nup_dump"));
}

TEST_F(ImportCommand, AMissingPackageAsksFor35GibThenCannotBeOpened) {
  const std::string missing = (tmp.path() / "none.nup").string();
  const std::string cannot_open = "cannot open " + missing + ": No such file or directory (os error 2)";
  struct Case {
    std::optional<std::uint64_t> free;
    std::string error;
  } cases[] = {
      {20 * GIB, "Not enough disk space: unpacking the .nup needs about 35 GB, and only 20 GB is free where it goes (" +
                     unpack.string() + "). Free some space or choose another folder on the Game files step."},
      {35 * GIB - 1,
       "Not enough disk space: unpacking the .nup needs about 35 GB, and only 35 GB is free where it "
       "goes (" +
           unpack.string() + "). Free some space or choose another folder on the Game files step."},
      {35 * GIB, cannot_open},
      {std::nullopt, cannot_open},  // free space unknown: no refusal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free ? std::to_string(*c.free) : "unknown");
    free_space.set(c.free);
    EXPECT_EQ(import(missing).error(), c.error);
  }
}

TEST_F(ImportCommand, TheSpaceCheckIsSkippedWheneverAMarkerExists) {
  // A sparse package of 100 GiB: the need grows with the package.
  nuptest::write_bytes(package, "");
  std::error_code ec;
  fs::resize_file(package, 100 * GIB, ec);
  if (ec) GTEST_SKIP() << "no sparse file of 100 GiB here: " << ec.message();
  free_space.set(20 * GIB);
  EXPECT_EQ(import(package.string()).error(),
            "Not enough disk space: unpacking the .nup needs about 115 GB, and only 20 GB is free where it goes (" +
                unpack.string() + "). Free some space or choose another folder on the Game files step.");

  // A marker of another package: no space check; the reader refuses the file.
  fs::create_directories(unpack);
  nuptest::write_bytes(unpack / ".nup_done", "someone else's");
  EXPECT_EQ(import(package.string()).error(), "This is not a .nup package (wrong header).");
}

// Clearing the unpack folder for another package never reaches through a
// mount point inside it: the mounted folder keeps its files, and the import
// refuses with the clearing's failure.
TEST_F(ImportCommand, AMountPointInsideTheUnpackFolderKeepsItsFiles) {
  write_sample();
  const fs::path other = tmp.path() / "other";
  nuptest::write_text(other / "precious.txt", "precious");
  nuptest::write_text(unpack / "base/stale", "x");
  test_support::BindMounts mounts;
  if (!mounts.bind(other, unpack / "mnt")) GTEST_SKIP() << "mounting is not allowed here";

  EXPECT_EQ(import(package.string()).error(),
            "cannot clear " + unpack.string() + ": Device or resource busy (os error 16)");
  EXPECT_EQ(read_bytes(other / "precious.txt"), "precious");
  EXPECT_EQ(read_bytes(unpack / "mnt/precious.txt"), "precious");
  EXPECT_FALSE(fs::exists(unpack / "base"));
  EXPECT_FALSE(fs::exists(unpack / ".nup_done"));

  // Once it is gone, the import goes ahead.
  mounts.detach_all();
  ASSERT_TRUE(import(package.string()));
  EXPECT_EQ(read_bytes(other / "precious.txt"), "precious");
  EXPECT_EQ(read_bytes(unpack / "base/romfs/a.bin"), std::string(300, 'a'));
}

TEST_F(ImportCommand, WithoutARepositoryTheRepositoryTextComesFirst) {
  core::Config config;
  config.repo_dir = (tmp.path() / "not-a-repo").string();
  ASSERT_TRUE(core::save_config(state.places, config));
  EXPECT_EQ(import(package.string()).error(),
            "The repository was not found. Build the launcher inside a checkout of this project, or set the repository "
            "folder in Settings.");
}

}  // namespace
