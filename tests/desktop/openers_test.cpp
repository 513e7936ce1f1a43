/*
 * Starts real detached programs and checks what reached them. A shell script takes the place of
 * the desktop opener, Python or the launcher and writes its working folder and arguments to the
 * file named by RECORD_TO. A test prepares files below a temporary checkout, makes the call, then
 * reads the result with recorded(), which also deletes it so that the next launch cannot be
 * confused with the last. Dialogs and exit requests start no program: they go to FakeHost, whose
 * ordered list of operations is compared instead.
 */
#include "desktop/openers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/fake_host.h"
#include "common/layout_fixture.h"
#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "core/layout.h"
#include "platform/opener.h"
#include "play/report.h"

namespace {

namespace fs = std::filesystem;
using core::Config;
using test_support::layout_of;
using test_support::write_text;

// A stand-in program: records its folder and arguments, one a line, into
// $RECORD_TO (renamed into place, so a reader never sees half of it).
constexpr const char* RECORDER = R"(#!/bin/sh
out="$RECORD_TO.$$"
pwd > "$out"
for a in "$@"; do printf '%s\n' "$a" >> "$out"; done
mv "$out" "$RECORD_TO"
)";

// The execute permission is what lets the script be started directly through its #! line.
void write_program(const fs::path& file) {
  write_text(file, RECORDER);
  fs::permissions(file, fs::perms::owner_all);
}

// The fields initialise in declaration order and build on each other: tmp comes first, launcher
// and game need repo, and by_opener needs opener. Reordering them would read paths before they are
// constructed.
class OpenersTest : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  fs::path repo = tmp.path() / "repo";
  fs::path launcher = repo / "bin";
  fs::path game = repo / "work" / "play";
  fs::path record = tmp.path() / "record.txt";
  fs::path opener = tmp.path() / "opener";
  const platform::Opener by_opener{opener.string()};  // the stand-in in the desktop opener's place
  test_support::FakeHost host;
  test_support::ScopedEnv env;

  void SetUp() override {
    test_support::make_repo(repo);
    // The launcher folder is made but the play folder is not, so tests can tell whether a command
    // created it.
    fs::create_directories(launcher);
    write_program(opener);
    // Launched programs inherit this variable, which is how the script learns where to write.
    env.set("RECORD_TO", record.string());
  }

  // The stand-in's record: its folder, then its arguments. Waits (bounded)
  // for the detached program to finish writing.
  std::vector<std::string> recorded() {
    // Up to 1000 waits of 10 ms, about ten seconds. If no record appears the stream fails to open
    // and the list is empty, so the comparison fails rather than the test hanging.
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Without the removal, the next call would find the old file at once and return the previous
    // launch's lines.
    fs::remove(record);
    return lines;
  }
  // What a correct launch records: the program keeps the test's own current folder and gets a
  // single argument, the path as a file address.
  std::vector<std::string> opened(const fs::path& path) {
    return {fs::current_path().string(), platform::file_uri(path)};
  }
};

TEST(FileAddress, IsAbsoluteAndEncoded) {
  // Slashes stay as separators, while the space, percent sign, backslash, question mark and hash
  // are encoded. The accented letter is encoded byte by byte as %C3%A9.
  EXPECT_EQ(platform::file_uri("/a b/-x%/\xC3\xA9\\?#"), "file:///a%20b/-x%25/%C3%A9%5C%3F%23");
  // Relative texts become addresses under the current folder, never options or web addresses.
  for (const auto& [text, tail] : {std::pair{"-rf", "/-rf"}, std::pair{"http://x", "/http%3A//x"}}) {
    std::string uri = platform::file_uri(text);
    EXPECT_TRUE(uri.starts_with("file:///") && uri.ends_with(tail)) << uri;
  }
}

TEST_F(OpenersTest, FolderCommandsCreateAndOpenTheirFolder) {
  const std::pair<core::GameFolder, fs::path> cases[] = {
      {core::GameFolder::Game, game},
      {core::GameFolder::Mods, game / "mods"},
      {core::GameFolder::Reports, game / "work" / "reports"},
      {core::GameFolder::Backups, game / "save-backups"},
  };
  for (const auto& [which, target] : cases) {
    // None of the targets is made beforehand, so the directory check below shows that the command
    // creates them, nested ones such as work/reports included.
    auto done = desktop::open_game_folder(layout_of(launcher), which, by_opener);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(recorded(), opened(target));
  }
}

TEST_F(OpenersTest, NoOpener) {
  // The braces build an opener whose program does not exist, so the start itself fails. The error
  // has to name both the folder and the program that was tried.
  auto done = desktop::open_game_folder(layout_of(launcher), core::GameFolder::Mods,
                                        {(tmp.path() / "missing-opener").string()});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Could not open " + (game / "mods").string() + ": cannot start " +
                              (tmp.path() / "missing-opener").string() + ": No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(game / "mods"));  // what was made before the failure stays
}

// Names are matched exactly: a different case, a folder part, an empty name or a trailing space is
// refused. The failed layout is passed in as a result, so its error appears only once the name has
// been accepted.
TEST_F(OpenersTest, GameFilesAreOnlyTheReportFiles) {
  Config elsewhere;
  elsewhere.repo_dir = (tmp.path() / "nothing").string();
  // Checked before the repository, so these answer even without one.
  for (const char* name : {"JORV.LOG", "../jorv.log", "work/jorv.log", "/etc/passwd", "", "jorv.log "})
    EXPECT_EQ(desktop::open_game_file(core::resolve_layout(launcher, elsewhere), name).error(),
              "That file cannot be opened from here.")
        << name;
  EXPECT_EQ(desktop::open_game_file(core::resolve_layout(launcher, elsewhere), "jorv.log").error(),
            core::REPO_NOT_FOUND);

  EXPECT_EQ(desktop::open_game_file(layout_of(launcher), "jorv_crash.txt").error(), "jorv_crash.txt does not exist.");
  // A folder with a report's name does not count as the report file, so the answer is the same as
  // for a missing one.
  fs::create_directories(game / "jorv_fatal.txt");
  EXPECT_EQ(desktop::open_game_file(layout_of(launcher), "jorv_fatal.txt").error(), "jorv_fatal.txt does not exist.");
  write_text(game / "jorv_freeze.txt");
  ASSERT_TRUE(desktop::open_game_file(layout_of(launcher), "jorv_freeze.txt", by_opener));
  EXPECT_EQ(recorded(), opened(game / "jorv_freeze.txt"));
}

TEST_F(OpenersTest, SetupLogFollowsTheLayout) {
  // A log in the play folder is not the checkout's setup log; only the one under work is opened.
  // In a release the log lies in the game folder, which by default is the package itself.
  write_text(game / "setup.log");
  EXPECT_EQ(desktop::open_setup_log(layout_of(launcher)).error(), "There is no setup log yet.");
  write_text(repo / "work" / "setup.log");
  ASSERT_TRUE(desktop::open_setup_log(layout_of(launcher), by_opener));
  EXPECT_EQ(recorded(), opened(repo / "work" / "setup.log"));

  const fs::path pkg = tmp.path() / "pkg";
  test_support::make_release(pkg);
  write_text(pkg / "setup.log");
  ASSERT_TRUE(desktop::open_setup_log(layout_of(pkg), by_opener));
  EXPECT_EQ(recorded(), opened(pkg / "setup.log"));
}

// Follows the checks in order: the script, then the built executable, then creating the report
// folder, then the start. Each step supplies just what the previous error asked for, so a changed
// order shows up as a different message.
TEST_F(OpenersTest, ReportInACheckout) {
  const fs::path python = tmp.path() / "py";
  write_program(python);
  env.set("QM4_PYTHON", python.string());
  const std::string script = (repo / "tools" / "report.py").string();

  // The empty second argument is the callback that supplies the game's command line. A checkout
  // does not need one, whereas a release refuses to record without it.
  auto started = play::start_report(layout_of(launcher), {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), script + " is missing. Download the release again and unpack all of it over this folder.");

  write_text(repo / "tools" / "report.py");
  EXPECT_EQ(play::start_report(layout_of(launcher), {}).error(),
            "The game is not built yet: press Set up first, then record the report.");
  EXPECT_FALSE(fs::exists(game));  // nothing made before the checks pass

  const fs::path exe = core::build_output_exe(repo);
  write_text(exe);
  started = play::start_report(layout_of(launcher), {});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, game / "work" / "reports");
  EXPECT_TRUE(fs::is_directory(*started));
  // The first entry is the working folder: the script runs in the game folder, unlike the desktop
  // opener, which keeps the caller's. The reports folder is returned but not passed as an
  // argument.
  EXPECT_EQ(recorded(),
            (std::vector<std::string>{game.string(), script, "--root", game.string(), "--exe", exe.string()}));

  // QM4_PYTHON is read again at each start, and a bad value is reported as a start failure instead
  // of falling back to the search path.
  env.set("QM4_PYTHON", (tmp.path() / "no-python").string());
  EXPECT_EQ(play::start_report(layout_of(launcher), {}).error(),
            "cannot start " + (tmp.path() / "no-python").string() + ": No such file or directory (os error 2)");
}

TEST_F(OpenersTest, ReportFallsBackToPythonOnTheSearchPath) {
  const fs::path bin = tmp.path() / "bin";
  write_program(bin / std::string(core::PYTHON_FALLBACK));
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The test's folder goes in front, so its script wins over an installed Python, and the rest of
  // PATH stays because the script itself needs tools such as mv.
  env.set("PATH", bin.string() + ":" + path);
  // Passing null unsets the variable, which is the condition for the fallback.
  env.set("QM4_PYTHON", nullptr);
  write_text(repo / "tools" / "report.py");
  write_text(core::build_output_exe(repo));
  auto started = play::start_report(layout_of(launcher), {});
  ASSERT_TRUE(started) << started.error();
  auto lines = recorded();
  // The working folder, the script, and then --root and --exe with their values make six lines.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], (repo / "tools" / "report.py").string());
}

TEST_F(OpenersTest, ReportInAReleasePackagePassesTheGameCommand) {
  const fs::path pkg = tmp.path() / "pkg";
  test_support::make_release(pkg);
  write_program(pkg / "tools/python/python.exe");
  // Plays the part of the code that works out the game's command. Its variable points RECORD_TO at
  // a different file, so where the record turns up shows whether the environment was handed on.
  auto record_env = [&](const fs::path& game, const fs::path& exe) -> Result<play::GameCommandLine> {
    return play::GameCommandLine{{exe.string(), "--flag", game.string()}, {{"RECORD_TO", record.string() + ".env"}}};
  };
  EXPECT_EQ(play::start_report(layout_of(pkg), record_env).error(),
            (pkg / "tools/report.py").string() +
                " is missing. Download the release again and unpack all of it over this folder.");
  write_text(pkg / "tools/report.py");
  EXPECT_EQ(play::start_report(layout_of(pkg), record_env).error(),
            "The game is not built yet: press Set up first, then record the report.");
  write_text(pkg / "qm4.exe");
  // The callback is checked after the script and the executable, so both must exist before this
  // message can appear. The check below confirms that none of the three refusals left a work
  // folder behind.
  EXPECT_EQ(play::start_report(layout_of(pkg), {}).error(),
            "Recording a report from the release package is not available yet.");
  EXPECT_FALSE(fs::exists(pkg / "work"));

  auto started = play::start_report(layout_of(pkg), record_env);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, pkg / "work" / "reports");
  // The game's variable reached the script: it redirected the record.
  record += ".env";
  // Everything after "--" is the game's command exactly as the callback returned it; the separator
  // keeps its --flag apart from the script's own options.
  EXPECT_EQ(recorded(), (std::vector<std::string>{pkg.string(), (pkg / "tools/report.py").string(), "--root",
                                                  pkg.string(), "--exe", (pkg / "qm4.exe").string(), "--",
                                                  (pkg / "qm4.exe").string(), "--flag", pkg.string()}));
}

TEST_F(OpenersTest, RestartStartsTheLauncherThenAsksToExit) {
  auto missing = desktop::restart_launcher(host, launcher);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot start " + (launcher / "qm4-launcher").string() + ": No such file or directory (os error 2)");
  // A failed start must not ask for the exit, or the user would be left with no launcher at all.
  EXPECT_TRUE(host.ops().empty());

  write_program(launcher / "qm4-launcher");
  ASSERT_TRUE(desktop::restart_launcher(host, launcher));
  // A lone line means the new launcher was started in its own folder and without arguments.
  EXPECT_EQ(recorded(), std::vector<std::string>{launcher.string()});
  EXPECT_EQ(host.ops(), std::vector<std::string>{"exit 0"});
}

TEST_F(OpenersTest, PickersOpenAtAnExistingStartOnly) {
  host.plant_pick(fs::path("/a\\b/\xC3\xA9.nup"));
  EXPECT_EQ(desktop::pick_folder(host, "Game folder", tmp.path().string()), "/a\\b/\xC3\xA9.nup");
  // The start folder does not exist, so it is dropped and the dialog still opens. The host notes
  // that as "-" in its operation list.
  EXPECT_EQ(desktop::pick_folder(host, "Game folder", (tmp.path() / "none").string()), "/a\\b/\xC3\xA9.nup");
  EXPECT_EQ(desktop::pick_nup(host, std::nullopt), "/a\\b/\xC3\xA9.nup");
  host.plant_pick(std::nullopt);
  EXPECT_EQ(desktop::pick_nup(host, tmp.path().string()), std::nullopt);
  // A name that is not UTF-8 would come back as another path.
  host.plant_pick(fs::path("/tmp/a\xFF"));
  // The dialog is shown and something is picked, but the result is the same as a cancel.
  EXPECT_EQ(desktop::pick_folder(host, "Game folder", std::nullopt), std::nullopt);
  EXPECT_EQ(desktop::pick_nup(host, std::nullopt), std::nullopt);
  // All six dialogs are listed, cancelled and unusable picks included, because the host records
  // the request and not its outcome.
  EXPECT_EQ(host.ops(), (std::vector<std::string>{
                            "pick_folder Game folder " + tmp.path().string(),
                            "pick_folder Game folder -",
                            "pick_file Choose your .nup package NUP package -",
                            "pick_file Choose your .nup package NUP package " + tmp.path().string(),
                            "pick_folder Game folder -",
                            "pick_file Choose your .nup package NUP package -",
                        }));
}

// A setting that names a file is chosen in a file dialog, never a folder one.
TEST_F(OpenersTest, SettingFilesArePickedAsFilesWithTheirFilter) {
  test_support::write_text(tmp.path() / "controls.ini");
  host.plant_pick(fs::path("/pads/my pad.ini"));
  // Each case pairs a starting path with the folder the dialog should open at: a file gives its
  // parent, a folder gives itself, and a parent that does not exist gives none. For example,
  // none/new.log ends in "-" because none was never created.
  struct Case {
    std::string kind;
    std::optional<fs::path> start;
    std::string op;
    std::vector<std::string> extensions;
  } cases[] = {
      // Beside the file the setting names, and at a folder itself.
      {"controls", tmp.path() / "controls.ini", "Controller mapping " + tmp.path().string(), {"ini"}},
      {"log", tmp.path(), "Log file " + tmp.path().string(), {"log", "txt"}},
      // A log file that is not there yet: the folder that would hold it.
      {"log", tmp.path() / "new.log", "Log file " + tmp.path().string(), {"log", "txt"}},
      {"log", tmp.path() / "none/new.log", "Log file -", {"log", "txt"}},
      {"controls", std::nullopt, "Controller mapping -", {"ini"}},
  };
  std::vector<std::string> ops;
  std::vector<std::vector<std::string>> filters;
  for (const Case& c : cases) {
    auto chosen = desktop::pick_setting_file(host, "Choose:", c.kind, c.start);
    // Two layers are tested: the outer result fails for an unknown kind, while the inner optional
    // is empty when the user cancels.
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, "/pads/my pad.ini");
    ops.push_back("pick_file Choose: " + c.op);
    filters.push_back(c.extensions);
  }
  // Compared after the loop because the host collects its operations across all cases; the filters
  // are kept in a separate list in the same order.
  EXPECT_EQ(host.ops(), ops);
  EXPECT_EQ(host.file_filters(), filters);

  host.plant_pick(std::nullopt);
  auto cancelled = desktop::pick_setting_file(host, "Choose:", "log", std::nullopt);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());
  // A kind the launcher does not know shows no dialog.
  EXPECT_EQ(desktop::pick_setting_file(host, "Choose:", "ini", std::nullopt).error(), "Unknown file kind: ini");
  // The one extra operation is the cancelled dialog above, so the unknown kind was turned down
  // before the host was asked.
  EXPECT_EQ(host.ops().size(), ops.size() + 1);
}

}  // namespace
