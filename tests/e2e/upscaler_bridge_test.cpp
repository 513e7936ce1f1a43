// The upscaler downloads through the real test bridge: the vendors' bases
// point at a server on loopback that serves small generated files, whose
// sizes and digests reach the bridge through its manifest override.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/fake_game.h"
#include "common/file_bytes.h"
#include "common/installed_bridge.h"
#include "common/loopback_server.h"
#include "common/temp_dir.h"
#include "platform/process.h"
#include "transfer/transfer.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test_support::read_bytes;
using test_support::write_bytes;

// The same string ends the download URL, names the asset in the manifest answer and keys the size
// and digest in the override, so all three change together.
const std::string ZIP_NAME = "streamline-sdk-v2.14.16.zip";
// ZIP_NAME has to stay above this line: globals of one source file are initialised in the order
// they are defined.
const std::string ZIP_PATH = "/NVIDIA-RTX/Streamline/releases/download/v2.14.16/" + ZIP_NAME;

// Paths inside the archive. The install is flat, so the last parts of these paths must differ from
// each other: bin/x64/sl.dlss.dll ends up as sl.dlss.dll beside license.txt.
const std::vector<std::string> MEMBERS = {
    "bin/x64/sl.interposer.dll",      "bin/x64/sl.common.dll",      "bin/x64/sl.dlss.dll",
    "bin/x64/nvngx_dlss.dll",         "bin/x64/sl.dlss_g.dll",      "bin/x64/nvngx_dlssg.dll",
    "bin/x64/sl.reflex.dll",          "bin/x64/sl.pcl.dll",         "bin/x64/NvLowLatencyVk.dll",
    "bin/x64/nvngx_dlss.license.txt", "bin/x64/reflex.license.txt", "license.txt",
    "3rd-party-licenses.md"};

// The name is both the installed file name and the key in the override, while the path is only
// where the server offers the file. They can end differently: docs/license.md is installed as
// license-FidelityFX-v2.4.0.md.
struct FsrFile {
  std::string name;
  std::string path;
};
// The order matters. fsr_bytes runs parallel to this list, the expected manifest lists its assets
// in the same order, and the tests pick files by index: 0 and 2 to stall, 3 for a wrong size.
const std::vector<FsrFile> FSR = {
    {"amd_fidelityfx_loader_vk.dll",
     "/GPUOpen-LibrariesAndSDKs/FidelityFX-SDK/v2.4.0/Kits/FidelityFX/signedbin/amd_fidelityfx_loader_vk.dll"},
    {"amd_fidelityfx_upscaler_vk.dll",
     "/GPUOpen-LibrariesAndSDKs/FidelityFX-SDK/v2.4.0/Kits/FidelityFX/signedbin/amd_fidelityfx_upscaler_vk.dll"},
    {"license-FidelityFX-v2.4.0.md", "/GPUOpen-LibrariesAndSDKs/FidelityFX-SDK/v2.4.0/Kits/FidelityFX/docs/license.md"},
    {"amd_fidelityfx_vk.dll",
     "/GPUOpen-LibrariesAndSDKs/FidelityFX-SDK/v1.1.4/PrebuiltSignedDLL/amd_fidelityfx_vk.dll"},
    {"LICENSE-FidelityFX-v1.1.4.txt", "/GPUOpen-LibrariesAndSDKs/FidelityFX-SDK/v1.1.4/LICENSE.txt"},
};

// The text holds the whole member path, so every installed file has content of its own, and a
// swapped, stale or unreplaced file shows up in the comparison.
std::string member_text(const std::string& member) { return "new " + member + "\n"; }

std::string file_name(const std::string& member) { return fs::path(member).filename().string(); }

// The digest function works on a file, so the bytes pass through `scratch`, which is overwritten
// and then removed. It must not name a file that is still needed.
std::string sha256_of(const std::string& bytes, const fs::path& scratch) {
  write_bytes(scratch, bytes);
  auto digest = transfer::sha256_file(scratch);
  fs::remove(scratch);
  return digest.value_or("");
}

// A zip of `members` (each holding member_text) built by bsdtar.
std::string make_zip(const fs::path& work, const std::vector<std::string>& members) {
  const fs::path source = work / "zip-source";
  for (const auto& member : members) write_bytes(source / member, member_text(member));
  platform::SpawnOptions options;
  // With -C bsdtar enters the source folder first, so the stored names are relative, such as
  // bin/x64/sl.dlss.dll, without the temporary path in front.
  options.argv = {"bsdtar", "--format", "zip", "-cf", (work / "made.zip").string(), "-C", source.string()};
  options.argv.insert(options.argv.end(), members.begin(), members.end());
  auto made = platform::run_capture(std::move(options));
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. After
  // a failure the code goes on and the test is marked as failed.
  EXPECT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message());
  // The archive must be in memory before the clean-up below deletes it.
  std::string bytes = read_bytes(work / "made.zip");
  fs::remove_all(source);
  fs::remove(work / "made.zip");
  return bytes;
}

// With the error code overload a folder that does not exist gives an empty set instead of an
// exception, so "installs nothing" holds whether the folder is absent or empty. Subfolders count
// as names too, so a leftover .download would be seen.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

class UpscalerBridge : public ::testing::Test {
 protected:
  // Declared first because root, plan and flag are built from it, and because members are
  // destroyed in reverse order: the bridge and the server are gone before the folder is removed.
  test_support::TempDir tmp;
  // Canonical because paths below root are compared as text with those in the bridge's answers,
  // where a symlink in the temporary path would make a difference.
  fs::path root = fs::canonical(tmp.path());
  fs::path plan = root / "plan.json";
  fs::path flag = root / "game may end";
  test_support::LoopbackServer server;
  test_support::InstalledBridge bridge;
  play_test::PlayLayout layout;
  std::string zip;
  // Entry i is the content of FSR[i], as the manifest describes it. WrongSizeOfTheFourthFile
  // serves something else without touching this.
  std::vector<std::string> fsr_bytes;
  json manifest = json::object();  // the override the bridge gets

  // Releases a game that still waits for the flag, for instance when a test stopped at a failed
  // assertion before writing it. Writing it a second time does no harm.
  void TearDown() override { play_test::write_plan(flag, json::object()); }

  // Serves the zip (the thirteen members and one more) and five small files,
  // and describes them in the override.
  void SetUp() override {
    std::vector<std::string> members = MEMBERS;
    // A member that is not in MEMBERS: BothDownloadsInstall compares the whole set of installed
    // names, so it would notice if this one were copied as well.
    members.push_back("bin/x64/sl.extra.dll");
    serve_zip(make_zip(root, members));
    for (std::size_t i = 0; i < FSR.size(); ++i) {
      // Sizes and letters differ from file to file, so a mix-up cannot pass: 1000 bytes of 'a',
      // 2017 of 'b', 3034 of 'c', 4051 of 'd' and 5068 of 'e', 15170 in total.
      fsr_bytes.push_back(std::string(1000 * (i + 1) + 17 * i, static_cast<char>('a' + i)));
      server.serve(FSR[i].path, fsr_bytes[i]);
      manifest[FSR[i].name] = {{"size", fsr_bytes[i].size()}, {"sha256", sha256_of(fsr_bytes[i], root / "hash")}};
    }
  }

  // Replaces the served bytes and their manifest entry together. A changed archive thus still
  // matches its size and digest, and a test such as MissingMemberInstallsNothing gets as far as
  // unpacking. Call it before start().
  void serve_zip(std::string bytes) {
    zip = std::move(bytes);
    server.serve(ZIP_PATH, zip);
    manifest[ZIP_NAME] = {{"size", zip.size()}, {"sha256", sha256_of(zip, root / "hash")}};
  }

  // The bridge in a release package (or a checkout) whose stand-in game
  // waits for `flag` when played.
  void start(bool release = true) {
    layout = play_test::make_play_layout(root, release);
    play_test::write_plan(plan, {{"qm4.exe", {{"wait_for", flag.string()}}}});
    // A fatal assertion inside a helper leaves only that helper, so the wrapper is needed to stop
    // here too; tests wrap start() for the same reason. The FSR base ends in a slash and the other
    // does not, yet the manifest test expects server.base() + path for both, so the slash must not
    // be doubled.
    ASSERT_NO_FATAL_FAILURE(bridge.start(layout.launcher, root / "config",
                                         {{"FAKE_GAME_PLAN", plan.string()},
                                          {"QM4_BRIDGE_VENDOR_BASE", server.base()},
                                          {"QM4_BRIDGE_FSR_BASE", server.base() + "/"},
                                          {"QM4_BRIDGE_UPSCALER_MANIFEST", manifest.dump()}}));
    ASSERT_EQ(call("save_config", {{"config", {{"dump_dir", layout.dump.string()}}}}).first, 200);
  }

  // Usable only after start(), which fills the layout. The download folders lie beside the game's
  // executable.
  fs::path base() const { return layout.exe.parent_path(); }
  fs::path streamline() const { return base() / "upscalers/streamline"; }
  fs::path fsr3() const { return base() / "upscalers/fsr3"; }

  std::pair<int, json> call(const std::string& command, const json& args = json::object()) {
    return bridge.call(command, args);
  }

  // The status once it has left "running".
  json finished(const std::string& kind) {
    json status;
    for (int i = 0; i < 3000; ++i) {
      status = call(kind + "_download_status").second;
      if (status["state"] != "running") return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Timed out: the caller gets the last status, still "running", and its own comparison fails
    // with that text.
    return status;
  }

  // The status once its message holds `text`.
  json running_with(const std::string& kind, const std::string& text) {
    json status;
    for (int i = 0; i < 3000; ++i) {
      status = call(kind + "_download_status").second;
      if (status["message"].get<std::string>().find(text) != std::string::npos) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
  }

  // A state shorter than the polling gap can be missed. "running" is dependable here because the
  // game stays until the flag is written.
  bool game_state_becomes(const std::string& state) {
    for (int i = 0; i < 3000; ++i) {
      if (call("game_status").second["state"] == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::pair<int, json> start_download(const std::string& kind, bool confirmed = true) {
    return call("start_" + kind + "_download", {{"confirmed", confirmed}});
  }
};

TEST_F(UpscalerBridge, ManifestsStatusAndCancel) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto [status, dlss] = call("upscaler_download_manifest", {{"kind", "dlss"}});
  ASSERT_EQ(status, 200) << dlss.dump();
  // Comparing the dumps checks the order of the keys as well as the values, since ordered_json
  // keeps them as inserted.
  EXPECT_EQ(dlss.dump(), json({{"kind", "dlss"},
                               {"version", "2.14.16"},
                               {"repo_url", server.base() + "/NVIDIA-RTX/Streamline/releases/tag/v2.14.16"},
                               {"total_bytes", zip.size()},
                               {"license", "NVIDIA RTX SDKs License + MIT"},
                               {"assets", json::array({{{"name", ZIP_NAME},
                                                        {"url", server.base() + ZIP_PATH},
                                                        {"size", zip.size()},
                                                        {"sha256", manifest[ZIP_NAME]["sha256"]}}})},
                               {"dest", streamline().string()}})
                             .dump());

  auto [fsr_status, fsr] = call("upscaler_download_manifest", {{"kind", "fsr"}});
  ASSERT_EQ(fsr_status, 200) << fsr.dump();
  std::uint64_t total = 0;
  json assets = json::array();
  for (std::size_t i = 0; i < FSR.size(); ++i) {
    total += fsr_bytes[i].size();
    assets.push_back({{"name", FSR[i].name},
                      {"url", server.base() + FSR[i].path},
                      {"size", fsr_bytes[i].size()},
                      {"sha256", manifest[FSR[i].name]["sha256"]}});
  }
  EXPECT_EQ(fsr.dump(), json({{"kind", "fsr"},
                              {"version", "2.4.0 / 1.1.4"},
                              {"repo_url", server.base() + "/GPUOpen-LibrariesAndSDKs/FidelityFX-SDK"},
                              {"total_bytes", total},
                              {"license", "AMD FidelityFX SDK Binary EULA (v2.4.0) + MIT (v1.1.4)"},
                              {"assets", assets},
                              {"dest", fsr3().string()}})
                            .dump());

  // The kind is matched with its case: "DLSS" is refused where "dlss" is accepted.
  EXPECT_EQ(call("upscaler_download_manifest", {{"kind", "DLSS"}}),
            std::make_pair(400, json("unknown upscaler download kind: DLSS")));
  for (const std::string kind : {"dlss", "fsr"}) {
    EXPECT_EQ(call(kind + "_download_status").second.dump(),
              R"({"state":"idle","phase":"","done":0,"total":0,"message":""})");
    // Cancelling with no download running is not an error, and it must not leave a mark that stops
    // a later one.
    EXPECT_EQ(call("cancel_" + kind + "_download"), std::make_pair(200, json(nullptr)));
  }
  // Asking for manifests and states, or cancelling, must not fetch anything.
  EXPECT_TRUE(server.requests().empty());
}

// Both at once, each to done; the DLSS install replaces its thirteen files,
// installs nothing else and leaves other files in its folder alone.
TEST_F(UpscalerBridge, BothDownloadsInstall) {
  ASSERT_NO_FATAL_FAILURE(start());
  // One file the install must overwrite and one it does not know and must keep.
  write_bytes(streamline() / "sl.common.dll", "old\n");
  write_bytes(streamline() / "keep.txt", "mine\n");

  EXPECT_EQ(start_download("dlss"), std::make_pair(200, json(nullptr)));
  // Sent without waiting for the first download, so the two kinds must not block each other.
  EXPECT_EQ(start_download("fsr"), std::make_pair(200, json(nullptr)));

  const std::uint64_t fsr_total = [&] {
    std::uint64_t sum = 0;
    for (const auto& bytes : fsr_bytes) sum += bytes.size();
    return sum;
  }();
  // The two kinds end differently: here both counters return to 0, while the FSR status below
  // keeps them at the full 15170 bytes.
  EXPECT_EQ(finished("dlss").dump(),
            json({{"state", "done"},
                  {"phase", "done"},
                  {"done", 0},
                  {"total", 0},
                  {"message", "NVIDIA Streamline 2.14.16 is installed in " + streamline().string() + "."}})
                .dump());
  EXPECT_EQ(finished("fsr").dump(),
            json({{"state", "done"},
                  {"phase", "done"},
                  {"done", fsr_total},
                  {"total", fsr_total},
                  {"message", "AMD FidelityFX v2.4.0 / v1.1.4 installed in " + fsr3().string() + "."}})
                .dump());

  // Fourteen names in the end: keep.txt and the thirteen members. Comparing the whole set also
  // rules out sl.extra.dll and a leftover .download folder.
  std::set<std::string> expected{"keep.txt"};
  for (const auto& member : MEMBERS) {
    expected.insert(file_name(member));
    EXPECT_EQ(read_bytes(streamline() / file_name(member)), member_text(member)) << member;
  }
  EXPECT_EQ(names_in(streamline()), expected);
  EXPECT_EQ(read_bytes(streamline() / "keep.txt"), "mine\n");

  std::set<std::string> fsr_names;
  for (std::size_t i = 0; i < FSR.size(); ++i) {
    fsr_names.insert(FSR[i].name);
    EXPECT_EQ(read_bytes(fsr3() / FSR[i].name), fsr_bytes[i]) << FSR[i].name;
  }
  EXPECT_EQ(names_in(fsr3()), fsr_names);

  auto requests = server.requests();
  // One request for the zip and one for each of the five FSR files, so nothing is fetched twice.
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& request : requests) EXPECT_EQ(request.user_agent, "qm4-launcher");
}

TEST_F(UpscalerBridge, InCheckoutInstallsBelowTheBuildOutput) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  // The path is spelled out instead of taken from fsr3(), which would only follow the layout
  // helper's idea of where the executable is.
  EXPECT_EQ(call("upscaler_download_manifest", {{"kind", "fsr"}}).second["dest"],
            (layout.repo / "qm4/build/301/boot-mirel/upscalers/fsr3").string());
  EXPECT_EQ(start_download("fsr"), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(finished("fsr")["state"], "done");
  EXPECT_EQ(read_bytes(layout.repo / "qm4/build/301/boot-mirel/upscalers/fsr3/amd_fidelityfx_vk.dll"), fsr_bytes[3]);
}

TEST_F(UpscalerBridge, CancelDuringTheThirdFileInstallsNothing) {
  server.stall(FSR[2].path);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(start_download("fsr"), std::make_pair(200, json(nullptr)));
  // The third file sends nothing: done is the first two files' sizes.
  const auto done = fsr_bytes[0].size() + fsr_bytes[1].size();
  std::uint64_t total = 0;
  for (const auto& bytes : fsr_bytes) total += bytes.size();
  // The stalled file holds the download at this point, so the whole status can be compared without
  // a race.
  EXPECT_EQ(running_with("fsr", "(3/5: ").dump(),
            json({{"state", "running"},
                  {"phase", "download"},
                  {"done", done},
                  {"total", total},
                  {"message", "Downloading AMD FidelityFX (3/5: 0.0 of 0.0 MiB)"}})
                .dump());
  EXPECT_EQ(call("cancel_fsr_download"), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(finished("fsr").dump(),
            R"({"state":"error","phase":"","done":0,"total":0,"message":"Download cancelled."})");
  // The first two files had arrived in full, yet they are not installed either: it is all five or
  // none.
  EXPECT_TRUE(names_in(fsr3()).empty());
}

// One byte short, and one byte too many: a larger file is cut off at its
// size and never kept whole.
TEST_F(UpscalerBridge, WrongSizeOfTheFourthFile) {
  // Only the served bytes change. The manifest still says 4051, so the bridge receives 4050 and
  // reports both numbers.
  server.serve(FSR[3].path, fsr_bytes[3].substr(1));
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(start_download("fsr"), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(finished("fsr")["message"], "The download has " + std::to_string(fsr_bytes[3].size() - 1) +
                                            " bytes, expected " + std::to_string(fsr_bytes[3].size()) + ". Try again.");
  EXPECT_TRUE(names_in(fsr3()).empty());

  // Now 4052 bytes against 4051. The same bridge is used again, so this also shows that a failed
  // download does not block the next.
  server.serve(FSR[3].path, fsr_bytes[3] + "x");
  EXPECT_EQ(start_download("fsr"), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(finished("fsr")["message"], "The download is larger than the expected " +
                                            std::to_string(fsr_bytes[3].size()) +
                                            " bytes, so it was stopped. Try again.");
  EXPECT_TRUE(names_in(fsr3()).empty());
}

TEST_F(UpscalerBridge, MissingMemberInstallsNothing) {
  std::vector<std::string> members = MEMBERS;
  std::erase(members, "bin/x64/NvLowLatencyVk.dll");
  serve_zip(make_zip(root, members));
  ASSERT_NO_FATAL_FAILURE(start());
  // A stage left by a run that ended with the process must not fill the gap.
  write_bytes(streamline() / ".download/stage/bin/x64/NvLowLatencyVk.dll", "stale\n");
  EXPECT_EQ(start_download("dlss"), std::make_pair(200, json(nullptr)));
  auto status = finished("dlss");
  EXPECT_EQ(status["state"], "error");
  EXPECT_TRUE(
      status["message"].get<std::string>().starts_with("Unpacking failed (bin/x64/NvLowLatencyVk.dll is missing): "))
      << status.dump();
  EXPECT_TRUE(names_in(streamline()).empty());
}

// A copy that fails half-way (a folder where a file must go) leaves no
// interposer, so the detection cannot take the mixed set for a whole one.
TEST_F(UpscalerBridge, CopyFailingHalfWayLeavesNoInterposer) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(start_download("dlss"), std::make_pair(200, json(nullptr)));
  // A complete first install puts an interposer in place, so the check at the end shows that the
  // failed second run took it away.
  ASSERT_EQ(finished("dlss")["state"], "done");
  fs::remove(streamline() / "sl.dlss.dll");
  // Turns sl.dlss.dll into a folder with a file in it, which a file copy cannot replace.
  write_bytes(streamline() / "sl.dlss.dll/inside", "x");

  EXPECT_EQ(start_download("dlss"), std::make_pair(200, json(nullptr)));
  auto status = finished("dlss");
  // Only the start of the message is compared, because the reason after the colon comes from the
  // system.
  const std::string prefix = "cannot copy " + (streamline() / ".download/stage/bin/x64/sl.dlss.dll").string() + " to " +
                             (streamline() / "sl.dlss.dll").string() + ": ";
  EXPECT_TRUE(status["message"].get<std::string>().starts_with(prefix)) << status.dump();
  EXPECT_FALSE(fs::exists(streamline() / "sl.interposer.dll"));
  EXPECT_FALSE(fs::exists(streamline() / ".download"));
  EXPECT_EQ(call("upscaler_files", {{"fsrDir", ""}, {"dlssDir", ""}}).second["dlss"]["found"], false);
}

// The refusals come in order: confirmation, the running game, the install
// base, a missing checksum (before anything is fetched), a download running.
TEST_F(UpscalerBridge, RefusalsInOrder) {
  // Several obstacles are set up together: no digest for the zip, a running game and a repository
  // path that does not exist. The test removes them one by one, and each answer shows which check
  // comes next. The digest has to go before start() passes the manifest on.
  manifest[ZIP_NAME]["sha256"] = "";
  server.stall(FSR[0].path);
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_EQ(call("play"), std::make_pair(200, json(nullptr)));
  ASSERT_TRUE(game_state_becomes("running"));
  const json bogus = {{"config", {{"dump_dir", layout.dump.string()}, {"repo_dir", (root / "nowhere").string()}}}};
  ASSERT_EQ(call("save_config", bogus).first, 200);

  // The game is running and the repository is wrong as well, but the missing confirmation is
  // reported first.
  EXPECT_EQ(start_download("dlss", false), std::make_pair(400, json("Download requires explicit user confirmation.")));
  EXPECT_EQ(start_download("dlss"),
            std::make_pair(400, json("The game is running. Close it first: it keeps the DLSS files open.")));
  EXPECT_EQ(start_download("fsr"),
            std::make_pair(400, json("The game is running. Close it first: it keeps the FSR files open.")));

  // Lets the game end, so that the next obstacle, the install base, comes into view.
  play_test::write_plan(flag, json::object());
  ASSERT_TRUE(game_state_becomes("exited"));
  // Even an unknown kind gets the repository message, so the install base is looked up before the
  // kind. The text is kept to compare with both downloads.
  const json repo_text = call("upscaler_download_manifest", {{"kind", "nonsense"}}).second;
  EXPECT_TRUE(repo_text.get<std::string>().starts_with("The repository was not found.")) << repo_text.dump();
  EXPECT_EQ(start_download("dlss"), std::make_pair(400, repo_text));
  EXPECT_EQ(start_download("fsr"), std::make_pair(400, repo_text));

  // Saving without repo_dir takes the bad path away again and leaves the missing checksum as the
  // obstacle for DLSS.
  ASSERT_EQ(call("save_config", {{"config", {{"dump_dir", layout.dump.string()}}}}).first, 200);
  const json no_checksum = "This build has no checksum for " + ZIP_NAME +
                           "; set QM4_SHA256_STREAMLINE_SDK when building to enable this download.";
  EXPECT_EQ(call("upscaler_download_manifest", {{"kind", "dlss"}}), std::make_pair(400, no_checksum));
  EXPECT_EQ(start_download("dlss"), std::make_pair(400, no_checksum));
  // A refused start leaves the status untouched, and nothing has been requested so far.
  EXPECT_EQ(call("dlss_download_status").second["state"], "idle");
  EXPECT_TRUE(server.requests().empty());

  // The first file is stalled, so this download is sure to be running when the second start
  // arrives.
  EXPECT_EQ(start_download("fsr"), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(start_download("fsr"), std::make_pair(400, json("The FSR download is already running.")));
  EXPECT_EQ(call("cancel_fsr_download").first, 200);
  EXPECT_EQ(finished("fsr")["message"], "Download cancelled.");
}

}  // namespace
