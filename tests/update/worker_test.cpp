/*
 * Takes an update through its whole course against a loopback server and a small launcher tree in
 * a scratch folder. run_update is called directly for download, verification, unpacking,
 * installation and the rebuild decision, while Recorder collects the statuses it sends. Release
 * describes the package that the server offers, and tests break one or the other to reach a
 * failure. The later fixtures test the refusals of start_update and the unpacking step on their
 * own.
 */
#include "update/worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/free_space.h"
#include "common/loopback_server.h"
#include "common/temp_dir.h"
#include "core/layout.h"
#include "transfer/transfer.h"
#include "transfer/zip_writer.h"

namespace update {
namespace {

using test_support::LoopbackServer;
using test_support::read_bytes;
using test_support::write_bytes;
using test_support::ZipWriter;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A launcher package as a zip, its files under `prefix`.
ZipWriter package_zip(const std::string& prefix = "", const std::string& skip = "") {
  // skip names one package path to leave out, which is how the tests build an incomplete package.
  return test_support::launcher_package(prefix, skip);
}

// sha256_file works on a file, so the bytes go through a scratch file that is removed again. If
// hashing fails the result is an empty string.
std::string digest_of(const fs::path& scratch, const std::string& bytes) {
  write_bytes(scratch, bytes);
  auto digest = transfer::sha256_file(scratch);
  fs::remove(scratch);
  return digest.value_or("");
}

// A sink that keeps every status it is given, read back from its payload.
struct Recorder {
  // Guards sent while statuses arrive. Tests read or clear sent directly only after run() has
  // returned.
  std::mutex mutex;
  std::vector<UpdateStatus> sent;
  std::function<void(const UpdateStatus&)> also;
  core::EventSink sender() {
    // The sink holds a pointer to this Recorder, which therefore has to outlive it.
    return [this](std::string_view event, const nlohmann::ordered_json& payload) {
      EXPECT_EQ(event, STATUS_EVENT);
      // Only five fields are copied. state and rebuild keep their defaults here, so tests take
      // those from the status that run() returns.
      UpdateStatus status;
      status.phase = payload.at("phase");
      status.message = payload.at("message");
      status.version = payload.at("version");
      status.done = payload.at("done");
      status.total = payload.at("total");
      {
        std::lock_guard lock(mutex);
        sent.push_back(status);
      }
      // Called after the lock is released, so a hook may call phases() without blocking on the
      // same mutex.
      if (also) also(status);
    };
  }
  // The phases in order, each repeat of the one before left out.
  std::vector<std::string> phases() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& s : sent)
      if (out.empty() || out.back() != s.phase) out.push_back(s.phase);
    return out;
  }
};

class UpdateWorker : public test_support::TempDirTest {
 protected:
  // These paths are computed while the fixture is constructed, so the base constructor must
  // already have set m_dir. Setting it as late as SetUp would leave the relative path L.
  const fs::path launcher = m_dir / "L";
  const fs::path update_dir = launcher / "update";
  LoopbackServer server;
  Shared shared;
  Recorder recorder;
  Release release;

  void SetUp() override {
    write_bytes(launcher / "tools/python/python.exe", "python");
    write_bytes(launcher / "qm4-launcher", "old launcher");
    write_bytes(launcher / "qm4.exe", "built game");
    // The package carries a different table.txt, and that difference is what makes the finished
    // update ask for a rebuild.
    write_bytes(launcher / "qm4/hooks/table.txt", "hooks v1");
    serve_package(package_zip("qm4-2.0.0/").bytes());
  }

  void serve_package(const std::string& bytes) {
    server.serve("/pkg.zip", bytes);
    // Size and digest come from the very bytes being served, so the release is consistent until a
    // test changes one side.
    release = {"2.0.0",         "v2.0.0",
               "notes",         "https://example.invalid/v2.0.0",
               "qm4-2.0.0.zip", server.url("/pkg.zip"),
               bytes.size(),    digest_of(m_dir / "scratch", bytes)};
  }

  // Bypasses start_update and its refusals, so the running status is filled in by hand first.
  // Passing other ops lets a test make a single file operation fail.
  UpdateStatus run(const FileOps& ops = system_file_ops()) {
    shared.status = {core::RunState::running, "download", "Starting", release.version, "", 0, 0, std::nullopt};
    run_update(shared, release, launcher, launcher, recorder.sender(), ops);
    return update_status(shared);
  }
};

TEST_F(UpdateWorker, DownloadsVerifiesUnpacksInstallsAndDecides) {
  auto end = run();
  EXPECT_EQ(end.state, core::RunState::done) << end.message;
  EXPECT_EQ(end.phase, "done");
  EXPECT_EQ(end.message, "Version 2.0.0 is installed. Restart the launcher to use it.");
  EXPECT_EQ(end.version, "2.0.0");
  EXPECT_EQ(end.rebuild, true);
  EXPECT_EQ(end.rebuild_reason, "hooks/table.txt changed");

  auto phases = recorder.phases();
  // The download of a small package may end with or without a status of its own; both are
  // accepted, and the remaining phases must match exactly.
  if (!phases.empty() && phases.front() == "download") phases.erase(phases.begin());
  EXPECT_EQ(phases, (std::vector<std::string>{"verify", "unpack", "install", "check", "done"}));
  for (const auto& s : recorder.sent) {
    EXPECT_EQ(s.version, "2.0.0");
    if (s.phase == "download") {
      EXPECT_EQ(s.total, release.size);
      EXPECT_THAT(s.message, StartsWith("Downloading qm4-2.0.0.zip ("));
    }
  }
  EXPECT_EQ(read_bytes(launcher / "qm4-launcher"), "new launcher");
  EXPECT_NE(fs::status(launcher / "qm4-launcher").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(fs::status(launcher / "tools/python/python.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  // The replaced launcher stays in the backup after a success, while the zip and the stage are
  // removed.
  EXPECT_EQ(read_bytes(update_dir / "old/qm4-launcher"), "old launcher");
  EXPECT_FALSE(fs::exists(update_dir / "qm4-2.0.0.zip"));
  EXPECT_FALSE(fs::exists(update_dir / "stage"));
}

TEST_F(UpdateWorker, ReusesACompleteEarlierDownload) {
  // This has to equal the package from SetUp byte for byte, since its digest is compared with the
  // one in release.
  write_bytes(update_dir / "qm4-2.0.0.zip", package_zip("qm4-2.0.0/").bytes());
  // Any download would now fail verification, so a successful end proves that the zip on disk was
  // used. The phases start at unpack for the same reason.
  server.serve("/pkg.zip", "not what was checked");
  auto end = run();
  EXPECT_EQ(end.state, core::RunState::done) << end.message;
  EXPECT_EQ(recorder.phases(), (std::vector<std::string>{"unpack", "install", "check", "done"}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateWorker, DownloadsAgainOverAZipWithAnotherDigest) {
  std::string other = package_zip("qm4-2.0.0/").bytes();
  // Flipping one bit keeps the length, so only the digest can tell this zip from the right one.
  other.back() ^= 1;
  write_bytes(update_dir / "qm4-2.0.0.zip", other);
  EXPECT_EQ(run().state, core::RunState::done);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdateWorker, Failures) {
  struct Case {
    const char* name;
    std::function<void(Release&, LoopbackServer&)> change;
    std::string message;
  };
  const std::string unusable = "The release's file name is not usable.";
  // The digest must have all 64 characters, and a file name may not be empty or contain a slash, a
  // backslash or two dots in a row. The damaged body has the promised length, so it gets as far as
  // the digest comparison.
  const std::vector<Case> cases{
      {"63-character digest", [](Release& r, LoopbackServer&) { r.sha256.pop_back(); },
       "Vantrel lists no checksum for this download, so it cannot be verified. Download the package from the "
       "release page instead."},
      {"dot-dot name", [](Release& r, LoopbackServer&) { r.asset_name = "..zip"; }, unusable},
      {"slash", [](Release& r, LoopbackServer&) { r.asset_name = "a/b.zip"; }, unusable},
      {"backslash", [](Release& r, LoopbackServer&) { r.asset_name = "a\\b.zip"; }, unusable},
      {"empty name", [](Release& r, LoopbackServer&) { r.asset_name = ""; }, unusable},
      {"damaged", [](Release& r, LoopbackServer& s) { s.serve("/pkg.zip", std::string(r.size, 'x')); },
       "The download is damaged (SHA-256 "},
      {"missing engine",
       [&](Release& r, LoopbackServer&) {
         // The digest is computed anew for the incomplete package, so verification passes and the
         // failure comes from the unpacked content.
         serve_package(package_zip("", "engine/qm4_quorle_setup.py").bytes());
         r = release;
       },
       "The package is missing engine/qm4_quorle_setup.py."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores a good package and release, because the case before it changed one of them.
    serve_package(package_zip("qm4-2.0.0/").bytes());
    c.change(release, server);
    auto end = run();
    EXPECT_EQ(end.state, core::RunState::error);
    EXPECT_EQ(end.phase, "");
    // Compares only the beginning, since the message for a damaged download goes on with the
    // digest.
    EXPECT_THAT(end.message, StartsWith(c.message));
    EXPECT_EQ(end.version, release.version);
    EXPECT_EQ(end.rebuild, std::nullopt);
    EXPECT_EQ(read_bytes(launcher / "qm4-launcher"), "old launcher");
  }
  // The checksum and name checks come before the folder is made.
  EXPECT_FALSE(fs::exists(update_dir / "old"));
}

TEST_F(UpdateWorker, FailedInstallKeepsTheDownloadForTheNextAttempt) {
  auto ops = system_file_ops();
  // The original is saved first because the lambda replaces ops.rename; calling ops.rename from
  // inside it would recurse without end.
  auto system_rename = ops.rename;
  ops.rename = [&](const fs::path& from, const fs::path& to) {
    // Only this destination fails. The install must then put back whatever it had already moved,
    // which the old launcher's content confirms.
    if (to == launcher / "runtime/qm4_rt.dll") return std::make_error_code(std::errc::io_error);
    return system_rename(from, to);
  };
  auto end = run(ops);
  EXPECT_EQ(end.state, core::RunState::error);
  EXPECT_EQ(end.message, "cannot put " + (launcher / "runtime/qm4_rt.dll").string() +
                             " in place: Input/output error (os error 5) Nothing was changed.");
  EXPECT_EQ(read_bytes(launcher / "qm4-launcher"), "old launcher");
  EXPECT_TRUE(fs::exists(update_dir / "qm4-2.0.0.zip"));

  // Without this the first phase would still be the one from the failed run.
  recorder.sent.clear();
  EXPECT_EQ(run().state, core::RunState::done);
  // Starting at unpack shows that the kept zip was accepted without another download.
  EXPECT_EQ(recorder.phases().front(), "unpack");
}

TEST_F(UpdateWorker, CancelDuringTheDownload) {
  release.asset_url = server.url(LoopbackServer::TRICKLE);
  release.size = 1 << 20;
  recorder.also = [&](const UpdateStatus& s) {
    // Waiting for done > 0 makes sure that the cancel hits a transfer already under way, not one
    // about to start.
    if (s.phase == "download" && s.done > 0) cancel_update(shared);
  };
  auto end = run();
  EXPECT_EQ(end.state, core::RunState::error);
  EXPECT_EQ(end.message, "Update cancelled.");
  EXPECT_FALSE(fs::exists(update_dir / "qm4-2.0.0.zip.part"));
}

TEST_F(UpdateWorker, CancelDuringTheUnpackStopsAfterIt) {
  recorder.also = [&](const UpdateStatus& s) {
    // The request arrives as the unpack is announced, but the unpack still completes: the stage
    // holds the new launcher and the installed one is untouched.
    if (s.phase == "unpack") cancel_update(shared);
  };
  auto end = run();
  EXPECT_EQ(end.message, "Update cancelled.");
  EXPECT_TRUE(fs::exists(update_dir / "stage/qm4-2.0.0/qm4-launcher"));
  EXPECT_EQ(read_bytes(launcher / "qm4-launcher"), "old launcher");
}

TEST(UpdateStatusCommand, IdleBeforeAnyUpdate) {
  Shared shared;
  // rebuild is null, not false, as long as no update has decided the question.
  EXPECT_EQ(nlohmann::ordered_json(update_status(shared)).dump(),
            R"({"state":"idle","phase":"","done":0,"total":0,"message":"","version":"","rebuild":null,)"
            R"("rebuild_reason":""})");
}

class StartUpdate : public test_support::TempDirTest {
 protected:
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  // Each start in the test below is refused, so nothing is fetched from this address.
  Release release{"2.0.0", "v2.0.0", "", "", "qm4.zip", "http://127.0.0.1:9/qm4.zip", 10, std::string(64, 'a')};
  bool setup_running = false, game_running = false;
  Result<void> start(const Release& r) {
    // The braces take the game flag first and the setup flag second, the reverse of their
    // declaration above.
    return start_update(shared, r, core::resolve_layout(m_dir, core::Config{}), {game_running, setup_running}, {});
  }
};

TEST_F(StartUpdate, RefusesInOrder) {
  // Each step removes just the reason that was reported, so the next message shows which check
  // follows: release layout, package, setup, game, then whether the release was offered.
  Release no_package = release;
  no_package.asset_url.clear();
  EXPECT_EQ(start(no_package).error(), "Updates are for the release package. In a checkout, use git.");

  // An empty file is enough to mark a release layout.
  write_bytes(m_dir / "tools/python/python.exe", "");
  EXPECT_EQ(start(no_package).error(), "Release 2.0.0 has no package for this system yet.");
  setup_running = game_running = true;
  EXPECT_EQ(start(release).error(), "Setup is running. Wait for it or pause it first.");
  setup_running = false;
  EXPECT_EQ(start(release).error(), "The game is running. Close it first.");
  game_running = false;
  EXPECT_EQ(start(release).error(), NOT_OFFERED);

  remember_offered_release(*shared, release);
  // The offer is matched by address and digest as well, not by version alone; a changed value in
  // either field is refused.
  Release other = release;
  other.asset_url = "http://127.0.0.1:9/elsewhere.zip";
  EXPECT_EQ(start(other).error(), NOT_OFFERED);
  other = release;
  other.sha256 = std::string(64, 'b');
  EXPECT_EQ(start(other).error(), NOT_OFFERED);

  shared->status.state = core::RunState::running;
  EXPECT_EQ(start(release).error(), "An update is already running.");
  EXPECT_EQ(update_status(*shared).version, "");  // no refusal writes the status
}

TEST(UnpackJudge, OnlyTimeWarningsAreHarmless) {
  struct Case {
    const char* errors;
    bool harmless;
  };
  // Each line that is not blank must be a time warning or the closing summary, and at least one
  // time warning is needed. The summary alone, or empty output, is therefore not harmless. Case
  // and surrounding blanks do not matter.
  for (const auto& c : std::initializer_list<Case>{
           {"", false},
           {"\n  \n", false},
           {"bsdtar: a: Can't restore time\nbsdtar: Error exit delayed from previous errors.\n", true},
           {"  BSDTAR: B: CANNOT UTIME: Operation not permitted  \r\n", true},
           {"bsdtar: Error exit delayed from previous errors.", false},
           {"a: Can't restore time\nb: Path contains '..'\n", false},
           {"Can't create 'x'\n", false},
       })
    EXPECT_EQ(unpack_errors_are_harmless(c.errors), c.harmless) << c.errors;
}

class UnpackRelease : public test_support::TempDirTest {
 protected:
  const fs::path stage = m_dir / "update/stage";
  const fs::path zip = m_dir / "update/p.zip";
  // Tests call this repeatedly with the same stage, so they depend on unpack_release clearing it
  // first. Files left from a package at the top level would otherwise hide the pkg folder of the
  // next one.
  Result<fs::path> unpack(const ZipWriter& writer, const Outside& outside = {}) {
    write_bytes(zip, writer.bytes());
    return unpack_release(zip, stage, outside);
  }
};

TEST_F(UnpackRelease, FindsThePackageRoot) {
  EXPECT_EQ(unpack(package_zip()).value_or("?"), stage);

  auto one_folder = package_zip("pkg/");
  one_folder.file("README.txt", "top-level files are ignored");
  EXPECT_EQ(unpack(one_folder).value_or("?"), stage / "pkg");

  // With a second folder beside pkg there is no single candidate for the package root.
  auto two_folders = package_zip("pkg/");
  two_folders.file("other/x", "x");
  EXPECT_EQ(unpack(two_folders).error(), "The package does not have the expected layout.");

  EXPECT_EQ(unpack(package_zip("", "engine/qm4_quorle_setup.py")).error(),
            "The package is missing engine/qm4_quorle_setup.py.");

  // The real file is left out and a link takes its place. A link does not count as the required
  // file, even if its target exists.
  auto linked = package_zip("", "qm4-launcher");
  linked.symlink("qm4-launcher", "/bin/sh");
  EXPECT_EQ(unpack(linked).error(), "The package is missing qm4-launcher.");
  auto in_folder = package_zip("pkg/", "runtime/qm4_rt.dll");
  in_folder.symlink("pkg/runtime/qm4_rt.dll", "/bin/sh");
  EXPECT_EQ(unpack(in_folder).error(), "The package is missing runtime/qm4_rt.dll.");
}

TEST_F(UnpackRelease, RefusesAPackageThatUnpacksToMoreThanTheDiskHolds) {
  auto large = package_zip();
  large.file("data/large.bin", std::string(3u << 20, 'x'));
  {
    // The large file alone takes 3 MiB, and with the rest of the package the need is reported as 4
    // MiB. With 1 MiB free it is refused, with 4 MiB it fits.
    EXPECT_EQ(unpack(large, {.free_space = test_support::fixed_free_space(1u << 20)}).error(),
              "Not enough disk space to unpack the update: it needs 4 MiB, and only 1 MiB is "
              "free in " +
                  stage.string() + ".");
    // The empty stage shows that the space check comes before any file is written.
    EXPECT_TRUE(fs::is_empty(stage));
  }
  EXPECT_EQ(unpack(large, {.free_space = test_support::fixed_free_space(4u << 20)}).value_or("?"), stage);
  EXPECT_EQ(fs::file_size(stage / "data/large.bin"), 3u << 20);
}

TEST_F(UnpackRelease, NothingLandsOutsideTheStage) {
  const fs::path outside = m_dir / "outside";
  fs::create_directories(outside);

  auto dot_dot = package_zip();
  // Two levels up from update/stage is m_dir, which is why the check below looks for escaped
  // there.
  dot_dot.file("../../escaped", "x");
  auto up = unpack(dot_dot);
  ASSERT_FALSE(up);
  EXPECT_THAT(up.error(), StartsWith("Unpacking failed: "));
  EXPECT_THAT(up.error(), HasSubstr(".."));
  EXPECT_FALSE(fs::exists(m_dir / "escaped"));

  auto through_link = package_zip();
  // The link has to precede the file in the archive, so that door already points outside when
  // door/escaped is unpacked.
  through_link.symlink("door", outside.string());
  through_link.file("door/escaped", "x");
  auto linked = unpack(through_link);
  ASSERT_FALSE(linked);
  EXPECT_THAT(linked.error(), StartsWith("Unpacking failed: "));
  EXPECT_FALSE(fs::exists(outside / "escaped"));

  auto absolute = package_zip();
  absolute.file((outside / "escaped").string(), "x");
  // An absolute name is not refused: its leading slash is dropped, and the file lands below the
  // stage under the rest of its path.
  EXPECT_EQ(unpack(absolute).value_or("?"), stage);
  EXPECT_FALSE(fs::exists(outside / "escaped"));
  EXPECT_EQ(read_bytes(stage / outside.relative_path() / "escaped"), "x");
}

}  // namespace
}  // namespace update
