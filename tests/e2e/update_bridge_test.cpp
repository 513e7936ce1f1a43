// The self-update through the real test bridge in a release layout: the
// release list and the package come from a server on loopback, the page's
// part is played by the commands and the event stream.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/event_stream.h"
#include "common/file_bytes.h"
#include "common/installed_bridge.h"
#include "common/loopback_server.h"
#include "common/temp_dir.h"
#include "transfer/transfer.h"
#include "transfer/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test_support::LoopbackServer;
using test_support::read_bytes;
using test_support::write_bytes;
using test_support::ZipWriter;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Plays the page's part in a self-update: check for a release, start it, then follow the status
// until it ends. A server on loopback stands in for the release list and the download, so each
// test decides the package, its digest and how fast it arrives. `publish` has to come before
// `check`, and `check` before `start`, because the bridge takes only a release that its last check
// offered. The outcome is read from the final status, the streamed events and the files in the
// launcher folder.
const std::string RELEASES = "/repos/Pelwick/qm4-va2-recomp/releases";
const std::string ASSET = "QM4-package-dist-v2.0.0.zip";

// `skip` names a member to leave out, which gives a package that is well formed but incomplete.
ZipWriter package_zip(const std::string& skip = "") { return test_support::launcher_package("qm4-v2.0.0/", skip); }

class UpdateBridge : public test_support::TempDirTest {
 protected:
  const fs::path bin = m_dir / "bin";
  const fs::path config = m_dir / "config";
  // Declared before the bridge, so it is destroyed after it and the bridge does not lose its
  // server first.
  LoopbackServer server;
  test_support::InstalledBridge bridge;

  void SetUp() override {
    // The `tools` folder is what makes this a release layout; the checkout test removes it. The
    // other two files hold old contents, so a replaced file can be told from an untouched one.
    write_bytes(bin / "tools/python/python.exe", "python v1");
    write_bytes(bin / "qm4-launcher", "old launcher");
    write_bytes(bin / "qm4/hooks/table.txt", "hooks v1");
    fs::create_directories(config);
  }

  // Publishes `bytes` as the package of release v2.0.0, with the digest of
  // `digest_of` (the package itself unless a test lies about it).
  void publish(const std::string& bytes, const std::string& url_path = "/pkg.zip",
               std::optional<std::string> digest_of = std::nullopt) {
    server.serve(url_path, bytes);
    // The digest is taken from a file, so the bytes go through a scratch file that is removed
    // again.
    write_bytes(m_dir / "scratch", digest_of.value_or(bytes));
    const std::string digest = transfer::sha256_file(m_dir / "scratch").value_or("");
    fs::remove(m_dir / "scratch");
    // On the TRICKLE path the size is given as 1 << 20 = 1048576 although `bytes` is empty, so the
    // download still has far to go when a test cancels it.
    json release = {{"tag_name", "v2.0.0"},
                    {"name", "Two"},
                    {"body", "notes"},
                    {"html_url", "https://example.invalid/v2.0.0"},
                    {"assets",
                     {{{"name", ASSET},
                       {"browser_download_url", server.url(url_path)},
                       {"size", url_path == LoopbackServer::TRICKLE ? 1 << 20 : bytes.size()},
                       {"digest", "sha256:" + digest}}}}};
    server.serve(RELEASES, json::array({release}).dump(), 200, "application/json");
  }

  void start_bridge() {
    // The pretended version 1.0.0 is lower than the published 2.0.0, whatever version the bridge
    // was built as.
    ASSERT_NO_FATAL_FAILURE(bridge.start(
        bin, config, {{"QM4_BRIDGE_RELEASE_BASE", server.base()}, {"JORV_LAUNCHER_PRETEND_VERSION", "1.0.0"}}));
  }

  json check() {
    auto [status, answer] = bridge.call("check_update", json::object(), 60);
    EXPECT_EQ(status, 200) << answer.dump();
    return answer["latest"];
  }

  // The release goes back as the check gave it, unless a test changes a field to have it refused.
  std::pair<int, json> start(const json& release) { return bridge.call("start_update", {{"release", release}}); }

  // Polls update_status as the page does until the update has ended.
  json wait_for_end() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json status;
    while (std::chrono::steady_clock::now() < until) {
      status = bridge.call("update_status").second;
      // Whatever is not "running" counts as the end, "idle" included, so call this only after a
      // start was accepted.
      if (status["state"] != "running") return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The failure is recorded without leaving the function, and the caller's own checks then show
    // the last status as well.
    ADD_FAILURE() << "the update did not end: " << status.dump();
    return status;
  }
};

std::vector<std::string> phases_of(const std::vector<json>& statuses) {
  std::vector<std::string> phases;
  // Only neighbours are merged: download, download, verify gives download, verify. A phase that
  // came back later would be listed again, so the order of the phases is tested too.
  for (const auto& s : statuses)
    if (phases.empty() || phases.back() != s["phase"]) phases.push_back(s["phase"]);
  return phases;
}

TEST_F(UpdateBridge, FromCheckToInstalled) {
  publish(package_zip().bytes());
  ASSERT_NO_FATAL_FAILURE(start_bridge());
  // Opened before the update starts, so that its first events are not missed.
  test_support::EventStream events(bridge.port(), bridge.token());

  EXPECT_EQ(bridge.call("update_status").second["state"], "idle");
  json release = check();
  auto [status, answer] = start(release);
  ASSERT_EQ(status, 200) << answer.dump();
  EXPECT_EQ(answer, nullptr);

  json end = wait_for_end();
  // The tag "v2.0.0" is reported without its "v". A rebuild is asked for because the fixture's
  // launcher folder has no qm4.exe.
  EXPECT_EQ(end.dump(), R"({"state":"done","phase":"done","done":0,"total":0,)"
                        R"("message":"Version 2.0.0 is installed. Restart the launcher to use it.",)"
                        R"("version":"2.0.0","rebuild":true,"rebuild_reason":"qm4.exe is not built yet"})");
  // Polling can see the end before the stream has delivered it, so the events are waited for
  // separately.
  events.wait_for_event("update-status", [](const json& p) { return p["state"] == "done"; });
  auto sent = events.payloads("update-status");
  ASSERT_FALSE(sent.empty());
  // Never the start's own write.
  EXPECT_NE(sent.front()["message"], "Starting");
  auto phases = phases_of(sent);
  // Whether an event is sent during so short a download depends on timing. It is dropped if
  // present, and the remaining phases must match exactly.
  if (phases.front() == "download") phases.erase(phases.begin());
  EXPECT_EQ(phases, (std::vector<std::string>{"verify", "unpack", "install", "check", "done"}));

  EXPECT_EQ(read_bytes(bin / "qm4-launcher"), "new launcher");
  // The replaced launcher is kept under `update/old`, while the stage folder and the package file
  // are gone once the update is done.
  EXPECT_EQ(read_bytes(bin / "update/old/qm4-launcher"), "old launcher");
  EXPECT_FALSE(fs::exists(bin / "update/stage"));
  EXPECT_FALSE(fs::exists(bin / "update" / ASSET));

  // A second update of the same release runs again from the start.
  auto again = start(release);
  EXPECT_EQ(again.first, 200) << again.second.dump();
  EXPECT_EQ(wait_for_end()["state"], "done");
}

TEST_F(UpdateBridge, ReusesACompleteEarlierDownloadAndDecidesTheRebuild) {
  const std::string bytes = package_zip().bytes();
  publish(bytes);
  write_bytes(bin / "update" / ASSET, bytes);
  write_bytes(bin / "qm4.exe", "built");
  // Replaces what the address serves but not the release entry, which keeps the size and digest of
  // the real package. A fresh download would get "gone" and could not match.
  server.serve("/pkg.zip", "gone");
  ASSERT_NO_FATAL_FAILURE(start_bridge());
  test_support::EventStream events(bridge.port(), bridge.token());
  ASSERT_EQ(start(check()).first, 200);
  json end = wait_for_end();
  EXPECT_EQ(end["state"], "done") << end.dump();
  // With qm4.exe in place the reason is no longer that it is not built. The fixture's "hooks v1"
  // differs from the package's table, and that decides it.
  EXPECT_EQ(end["rebuild_reason"], "hooks/table.txt changed");
  events.wait_for_event("update-status", [](const json& p) { return p["state"] == "done"; });
  // Neither "download" nor "verify" appears, since the file already in `update` is used.
  EXPECT_EQ(phases_of(events.payloads("update-status")),
            (std::vector<std::string>{"unpack", "install", "check", "done"}));
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/pkg.zip");
}

TEST_F(UpdateBridge, CancelDuringTheDownload) {
  // The digest does not matter here, because the update is cancelled before there is a whole file
  // to compare.
  publish("", LoopbackServer::TRICKLE, "anything");
  ASSERT_NO_FATAL_FAILURE(start_bridge());
  test_support::EventStream events(bridge.port(), bridge.token());
  json release = check();
  ASSERT_EQ(start(release).first, 200);
  // Waits for the first bytes, so that the cancel meets a transfer under way and not one about to
  // begin.
  events.wait_for_event("update-status", [](const json& p) { return p["phase"] == "download" && p["done"] > 0; });
  EXPECT_EQ(start(release).second, "An update is already running.");
  EXPECT_EQ(bridge.call("cancel_update").second, nullptr);
  json end = wait_for_end();
  // A cancelled update ends in the state "error" and is told from a failure by its message alone.
  EXPECT_EQ(end["state"], "error");
  EXPECT_EQ(end["message"], "Update cancelled.");
  EXPECT_EQ(read_bytes(bin / "qm4-launcher"), "old launcher");
}

TEST_F(UpdateBridge, FailuresLeaveTheLauncherAsItWas) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> digest_of;
    std::string message;
  };
  auto dot_dot = package_zip();
  // Counted from `bin/update/stage`, this name leads to `bin/escaped`. The checks at the end also
  // look one folder further up.
  dot_dot.file("../../escaped", "x");
  auto through_link = package_zip();
  // The link is followed by a member stored beneath it, so unpacking both by name would write into
  // `outside`.
  through_link.symlink("door", (m_dir / "outside").string());
  through_link.file("door/escaped", "x");
  // Each message is only the beginning of the expected text, because what follows, such as the
  // digest, differs from case to case.
  const std::vector<Case> cases{
      {"damaged", package_zip().bytes(), "other bytes", "The download is damaged (SHA-256 "},
      {"missing file", package_zip("runtime/qm4_rt.dll").bytes(), std::nullopt,
       "The package is missing runtime/qm4_rt.dll."},
      {"dot-dot member", dot_dot.bytes(), std::nullopt, "Unpacking failed: "},
      {"member through a link", through_link.bytes(), std::nullopt, "Unpacking failed: "},
  };
  // The link's target has to exist. Otherwise the write through it would fail for that reason, and
  // the case would show nothing.
  fs::create_directories(m_dir / "outside");
  ASSERT_NO_FATAL_FAILURE(start_bridge());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left, so that no case begins with an earlier package or a
    // half-filled stage.
    fs::remove_all(bin / "update");
    publish(c.bytes, "/pkg.zip", c.digest_of);
    // A new check is needed for each case: the size or digest has changed, and the bridge compares
    // with what it offered last.
    auto [status, answer] = start(check());
    ASSERT_EQ(status, 200) << answer.dump();
    json end = wait_for_end();
    EXPECT_EQ(end["state"], "error");
    EXPECT_THAT(end["message"].get<std::string>(), StartsWith(c.message));
    EXPECT_EQ(read_bytes(bin / "qm4-launcher"), "old launcher");
  }
  EXPECT_FALSE(fs::exists(m_dir / "escaped"));
  EXPECT_FALSE(fs::exists(bin / "escaped"));
  EXPECT_FALSE(fs::exists(m_dir / "outside/escaped"));
}

// Goes from arguments of the wrong shape to well-formed releases that the bridge will not take. No
// start here succeeds, so the status has to be idle at the end.
TEST_F(UpdateBridge, Refusals) {
  publish(package_zip().bytes());
  ASSERT_NO_FATAL_FAILURE(start_bridge());
  const std::string prefix = "invalid args `release` for command `start_update`: ";
  EXPECT_EQ(start(nullptr).second, prefix + "invalid type: null, expected struct Release");
  // A key left out and a key set to null get different messages.
  EXPECT_EQ(bridge.call("start_update", json::object()).second,
            prefix + "command start_update missing required key release");
  json partial = {{"version", "2.0.0"}, {"name", "Two"}};
  EXPECT_EQ(start(partial).second, prefix + "missing field `notes`");

  // Nothing was checked yet, so nothing was offered.
  json offered = {{"version", "2.0.0"},  {"name", "Two"},
                  {"notes", "notes"},    {"page", "https://example.invalid/v2.0.0"},
                  {"asset_name", ASSET}, {"asset_url", server.url("/pkg.zip")},
                  {"size", 1},           {"sha256", std::string(64, 'a')}};
  auto refused = start(offered);
  EXPECT_EQ(refused.first, 400);
  EXPECT_EQ(refused.second, "This release was not offered by the last update check. Check for updates again.");
  json release = check();
  json elsewhere = release;
  // One changed field is enough: the version and the rest still match the offered release.
  elsewhere["asset_url"] = server.url("/elsewhere.zip");
  EXPECT_EQ(start(elsewhere).second, "This release was not offered by the last update check. Check for updates again.");
  json wrong_size = release;
  // Refused while the arguments are read, before the release is compared with the offer, which is
  // why the message has the argument prefix.
  wrong_size["size"] = -1;
  EXPECT_EQ(start(wrong_size).second, prefix + "invalid value: integer `-1`, expected u64");
  json no_package = release;
  // This release differs from the offered one as well, so the answer shows that a missing package
  // is looked for before the comparison.
  no_package["asset_url"] = "";
  EXPECT_EQ(start(no_package).second, "Release 2.0.0 has no package for this system yet.");
  EXPECT_EQ(bridge.call("update_status").second["state"], "idle");
}

TEST_F(UpdateBridge, ACheckoutIsRefusedFirst) {
  fs::remove_all(bin / "tools");
  publish(package_zip().bytes());
  ASSERT_NO_FATAL_FAILURE(start_bridge());
  json release = check();
  // With an empty address the release would also be refused for having no package. Getting the
  // checkout message shows that the layout is looked at first.
  release["asset_url"] = "";
  EXPECT_EQ(start(release).second, "Updates are for the release package. In a checkout, use git.");
}

}  // namespace
