// import_nup end to end: the test bridge installed in a checkout of its own,
// generated packages, "nup-progress" read from the event stream.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/checkout_bridge.h"
#include "common/event_stream.h"
#include "common/file_bytes.h"
#include "common/nupgen.h"
#include "core/config.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class NupBridgeTest : public test_support::CheckoutBridgeTest {
 protected:
  fs::path space = root / "space";
  fs::path unpack = space / "qm4-nup";

  void SetUp() override {
    CheckoutBridgeTest::SetUp();
    core::Config config;
    config.unpack_dir = space.string();
    ASSERT_TRUE(core::save_config_to(settings, config));
    // Room for every import, whatever this machine's disk holds.
    ASSERT_NO_FATAL_FAILURE(start_bridge({{"QM4_BRIDGE_FREE_SPACE", "1099511627776"}}));
  }

  std::pair<int, json> import(const fs::path& package) { return call("import_nup", {{"path", package.string()}}, 60); }

  // Imports while reading the event stream; answers the import's reply and
  // the "nup-progress" payloads, once the final one ("file": "") arrived.
  std::pair<std::pair<int, json>, std::vector<json>> import_with_events(const fs::path& package) {
    test_support::EventStream stream(bridge.port(), bridge.token());
    auto answer = import(package);
    stream.wait_for_event("nup-progress", [](const json& p) { return p.value("file", "x").empty(); });
    return {answer, stream.payloads("nup-progress")};
  }

  // Every path in the temporary folder lies in the unpack folder, the
  // installed bridge and its settings, or is a package.
  void expect_nothing_outside() {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      fs::path p = it->path();
      bool known = p.extension() == ".nup" || p == space || p.string().starts_with(unpack.string()) ||
                   p.string().starts_with(repo.string()) || p.string().starts_with(config_home.string());
      EXPECT_TRUE(known) << p;
    }
  }
};

TEST_F(NupBridgeTest, ImportsAGeneratedPackageWithProgressEvents) {
  using nupgen::node;
  auto shared = nupgen::folder("Shared", {node(nupgen::file("s.bin", nupgen::Content::make(200000, 3)))});
  fs::path package = root / "game.nup";
  nupgen::write_file(
      nupgen::build({nupgen::base(nupgen::folder("exefs", {node(nupgen::file("main", nupgen::Content::make(300000, 1),
                                                                             nupgen::Codec::Zstd, 2))}),
                                  nupgen::folder("romfs", {node(shared)})),
                     nupgen::update(65536, nupgen::folder("exefs", {node(nupgen::file("main", "patched"))}), nullptr),
                     nupgen::dlc(0x0100000000011001, nullptr, nupgen::folder("romfs", {node(shared)}))}),
      package.string());

  auto [answer, events] = import_with_events(package);
  EXPECT_EQ(answer, std::make_pair(200, json(unpack.string())));
  const std::uint64_t total = 300000 + 200000 + 7 + 200000;
  ASSERT_EQ(events.size(), 3u);  // at each 1 % step at file boundaries, and the end
  EXPECT_EQ(events[0].dump(), R"({"done":300000,"total":700007,"file":"s.bin"})");
  EXPECT_EQ(events.back(), json({{"done", total}, {"total", total}, {"file", ""}}));
  EXPECT_EQ(fs::file_size(unpack / "base/exefs/main"), 300000u);
  EXPECT_EQ(fs::file_size(unpack / "dlc/0100000000011001/romfs/Shared/s.bin"), 200000u);
  EXPECT_TRUE(fs::is_regular_file(unpack / "updates/65536/exefs/main"));
  EXPECT_TRUE(fs::is_regular_file(unpack / ".nup_done"));
  expect_nothing_outside();
}

TEST_F(NupBridgeTest, HostilePackagesAreRefusedWithTheirTexts) {
  struct Case {
    std::string name;
    nupgen::Raw package;
    std::string text;
  };
  using nupgen::node;
  // An absolute name inside this test's own folder: an unpack that followed
  // it would leave the file where the checks below see it, and nowhere else.
  const fs::path evil = root / "evil.txt";
  std::vector<Case> cases = {
      {"above_cap", nupgen::doubling(40), "The .nup package tree is invalid."},
      {"escaping",
       nupgen::build({nupgen::base(
           nupgen::folder("exefs", {node(nupgen::folder("..", {node(nupgen::file("evil.txt", "x"))}))}), nullptr)}),
       "The .nup contains an unsafe file name: \"..\""},
      {"absolute",
       nupgen::build({nupgen::base(nupgen::folder("exefs", {node(nupgen::file(evil.string(), "x"))}), nullptr)}),
       "The .nup contains an unsafe file name: \"" + evil.string() + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path package = root / (c.name + ".nup");
    nupgen::write_file(c.package, package.string());
    EXPECT_EQ(import(package), std::make_pair(400, json(c.text)));
    EXPECT_FALSE(fs::exists(unpack / ".nup_done"));
  }
  EXPECT_FALSE(fs::exists(evil));
  expect_nothing_outside();

  // Under the cap the same shape unpacks into every place.
  nupgen::write_file(nupgen::doubling(5), (root / "fine.nup").string());
  EXPECT_EQ(import(root / "fine.nup").first, 200);
  EXPECT_TRUE(fs::is_regular_file(unpack / "base/exefs/n/b/n/a/n/b/n/a/n/b/x/leaf"));
}

// A NUL in a folder's text would make the system read a shorter path: the
// import once cleared "<D>/victim" for the setting "<D>/victim\0/anything".
// Every way such text comes in is refused, and the import then clears only
// its own folder.
TEST_F(NupBridgeTest, ANulInAFolderTextNeverReachesTheFileSystem) {
  const fs::path victim = root / "victim";
  test_support::write_text(victim / "save.dat", "keep");
  const std::string cut = victim.string() + std::string("\0/anything", 10);
  const std::string before = test_support::read_bytes(settings);
  const auto refused = std::make_pair(400, json("The path holds a NUL character."));

  EXPECT_EQ(call("set_folder", {{"which", "unpack"}, {"path", cut}}), refused);
  EXPECT_EQ(call("set_folder", {{"which", "game"}, {"path", cut}}), refused);
  EXPECT_EQ(call("save_config", {{"config", {{"unpack_dir", cut}}}}), refused);
  EXPECT_EQ(call("save_config", {{"config", json::array({"", "", cut})}}), refused);
  EXPECT_EQ(call("save_dump", {{"path", cut}}), refused);
  EXPECT_EQ(call("validate_dump", {{"path", cut}}), refused);
  EXPECT_EQ(test_support::read_bytes(settings), before);

  // Written by hand, such a setting makes the whole file read as the defaults.
  test_support::write_text(settings, "{\"lang\": \"de\", \"unpack_dir\": \"" + victim.string() + "\\u0000/anything\"}");
  EXPECT_EQ(call("get_config").second.dump(),
            R"({"repo_dir":"","dump_dir":"","game_dir":"","jobs":0,"minimize_on_play":false,)"
            R"("skip_update_check":false,"runner":"","lang":"","no_streamline":false,"unpack_dir":""})");
  nupgen::write_file(
      nupgen::build({nupgen::base(nupgen::folder("exefs", {nupgen::node(nupgen::file("main", "x"))}), nullptr)}),
      (root / "game.nup").string());
  // So the import clears and fills the checkout's own folder.
  const fs::path own = repo / "game" / "nup_dump";
  test_support::write_text(own / "stale.txt");
  EXPECT_EQ(import(root / "game.nup"), std::make_pair(200, json(own.string())));
  EXPECT_FALSE(fs::exists(own / "stale.txt"));
  EXPECT_TRUE(fs::is_regular_file(own / "base" / "exefs" / "main"));
  EXPECT_EQ(test_support::read_bytes(victim / "save.dat"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), {}), 1);
}

// The unpack folder is cleared before each new package: never when that
// would delete the game folder.
TEST_F(NupBridgeTest, AnUnpackFolderHoldingTheGameFolderIsNotCleared) {
  const fs::path game = unpack / "game";
  test_support::write_text(game / "qm4.exe", "keep");
  ASSERT_EQ(call("save_config", {{"config", {{"game_dir", game.string()}, {"unpack_dir", space.string()}}}}).first,
            200);
  nupgen::write_file(
      nupgen::build({nupgen::base(nupgen::folder("exefs", {nupgen::node(nupgen::file("main", "x"))}), nullptr)}),
      (root / "game.nup").string());
  EXPECT_EQ(import(root / "game.nup"),
            std::make_pair(400, json("Clearing the unpack folder " + unpack.string() + " would delete " +
                                     game.string() + ". Choose another folder.")));
  EXPECT_EQ(test_support::read_bytes(game / "qm4.exe"), "keep");
}

}  // namespace
