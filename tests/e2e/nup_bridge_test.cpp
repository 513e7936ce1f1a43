// import_nup end to end: the test bridge installed in a checkout of its own,
// generated packages, "nup-progress" read from the event stream.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "common/installed_bridge.h"
#include "common/layout_fixture.h"
#include "common/nupgen.h"
#include "common/temp_dir.h"
#include "core/config.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class NupBridgeTest : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path repo = root / "repo";
  fs::path bin = repo / "build";
  fs::path space = root / "space";
  fs::path unpack = space / "qm4-nup";
  test_support::InstalledBridge bridge;

  void SetUp() override {
    test_support::make_repo(repo);
    core::Config config;
    config.unpack_dir = space.string();
    ASSERT_TRUE(core::save_config_to(root / "config" / "org.qm4va2.launcher" / "launcher.json", config));
    ASSERT_NO_FATAL_FAILURE(bridge.start(bin, root / "config"));
  }

  std::pair<int, json> import(const fs::path& package) {
    return bridge.call("import_nup", {{"path", package.string()}}, 60);
  }

  // Imports while reading the event stream; answers the import's reply and
  // the "nup-progress" payloads, once the final one ("file": "") arrived.
  std::pair<std::pair<int, json>, std::vector<json>> import_with_events(const fs::path& package) {
    std::string stream;
    std::atomic<bool> open{false};
    std::thread reader([&] {
      httplib::Client c("127.0.0.1", bridge.port());
      c.set_read_timeout(60, 0);
      c.Get(("/events?token=" + bridge.token()).c_str(), [&](const char* data, size_t size) {
        stream.append(data, size);
        if (stream.find(": open") != std::string::npos) open = true;
        return stream.find(R"("file":""})") == std::string::npos || !stream.ends_with("\n\n");
      });
      open = true;
    });
    while (!open) std::this_thread::yield();
    auto answer = import(package);
    reader.join();
    std::vector<json> events;
    const std::string head = "event: nup-progress\ndata: ";
    for (auto at = stream.find(head); at != std::string::npos; at = stream.find(head, at + 1)) {
      auto begin = at + head.size();
      events.push_back(json::parse(stream.substr(begin, stream.find('\n', begin) - begin)));
    }
    return {answer, events};
  }

  // Every path in the temporary folder lies in the unpack folder, the
  // installed bridge and its settings, or is a package.
  void expect_nothing_outside() {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      fs::path p = it->path();
      bool known = p.extension() == ".nup" || p == space || p.string().starts_with(unpack.string()) ||
                   p.string().starts_with(repo.string()) || p.string().starts_with((root / "config").string());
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
  std::vector<Case> cases = {
      {"above_cap", nupgen::doubling(40), "The .nup package tree is invalid."},
      {"escaping",
       nupgen::build({nupgen::base(
           nupgen::folder("exefs", {node(nupgen::folder("..", {node(nupgen::file("evil.txt", "x"))}))}), nullptr)}),
       "The .nup contains an unsafe file name: \"..\""},
      {"absolute",
       nupgen::build({nupgen::base(nupgen::folder("exefs", {node(nupgen::file("/tmp/evil.txt", "x"))}), nullptr)}),
       "The .nup contains an unsafe file name: \"/tmp/evil.txt\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path package = root / (c.name + ".nup");
    nupgen::write_file(c.package, package.string());
    EXPECT_EQ(import(package), std::make_pair(400, json(c.text)));
    EXPECT_FALSE(fs::exists(unpack / ".nup_done"));
  }
  EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
  expect_nothing_outside();

  // Under the cap the same shape unpacks into every place.
  nupgen::write_file(nupgen::doubling(5), (root / "fine.nup").string());
  EXPECT_EQ(import(root / "fine.nup").first, 200);
  EXPECT_TRUE(fs::is_regular_file(unpack / "base/exefs/n/b/n/a/n/b/n/a/n/b/x/leaf"));
}

}  // namespace
