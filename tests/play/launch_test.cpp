/*
 * Follows a launch from the game folder's settings to the end of the game. The tests of vemo.ini
 * work on text alone, through rendered() and made-up paths from owned(); the language files and
 * the runtime library are tried on temporary folders. PlayCommand then runs play::play as a whole
 * against a fake host. The game ends in the background, so those tests learn of it from the events
 * the host records, while the shared play and setup states decide whether a launch is refused.
 */
#include "play/launch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/fake_game.h"
#include "common/fake_host.h"
#include "common/links.h"
#include "common/scoped_env.h"
#include "core/text.h"
#include "platform/error.h"
#include "setup/state.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "common/write_limit.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace play_test;
using namespace std::chrono_literals;
using test_support::write_text;

play::OwnedKeys owned(bool dlc) {
  // An empty dlc path stands for no DLC, and the [aoc] section is then not written. The paths end
  // up as text in the ini and need not exist.
  return {"/g/exefs", "/d/romfs", "/g/mods", dlc ? "/d/dlc" : "", "/g/shader_cache/spirv", "/g/shader_cache/bc7"};
}

// Takes text through parse, prepare and render, the way a file would go. With existed false the
// defaults are filled in too; with true, missing defaults such as [log] stay out of the player's
// file.
std::string rendered(const std::string& text, bool existed, const play::OwnedKeys& keys,
                     play::VemoChanges* changes = nullptr) {
  auto doc = ini::parse_ini(text);
  // The document is changed in place, so it must be rendered after this call.
  auto result = play::prepare_vemo_ini(doc, existed, keys);
  if (changes) *changes = result;
  return ini::render_ini(doc);
}

TEST(VemoIni, NewFileHeaderKeysAndDefaults) {
  // The comparison below uses the same constant on both sides and would not notice a changed
  // header; the fixed size catches a change of its length.
  EXPECT_EQ(play::VEMO_HEADER.size(), 171u);
  play::VemoChanges changes;
  EXPECT_EQ(rendered(std::string(play::VEMO_HEADER), false, owned(false), &changes),
            std::string(play::VEMO_HEADER) +
                "\n[fs]\nexefs = /g/exefs\nromfs = /d/romfs\nmods = /g/mods\nsave_dir = save\n"
                "\n[nvn]\nshader_cache = /g/shader_cache/spirv\nbc7_cache = /g/shader_cache/bc7\n"
                "\n[system]\nlanguage = auto\n"
                "\n[log]\npath = vemo.log\n"
                "\n[am]\noperation_mode = docked\nresolution = 1920x1080\n"
                "\n[gfx]\nwindow_width = 1920\nwindow_height = 1080\npresent_mode = fifo\n"
                "\n[dlss]\nupscaler = taau\nframe_gen = 0\n"
                "\n[upscale]\nrender_quality = native\nlock_render_size = 1\n"
                "\n[hdr]\nmode = auto\n"
                "\n[qm4]\nfps = 60\n");
  EXPECT_TRUE(changes.changed);
  EXPECT_TRUE(changes.save_dir_filled);
  std::string with_dlc = rendered(std::string(play::VEMO_HEADER), false, owned(true));
  // The DLC section has a fixed place, between [fs] and [nvn].
  EXPECT_NE(with_dlc.find("save_dir = save\n\n[aoc]\ndir = /d/dlc\n\n[nvn]\n"), std::string::npos);
}

TEST(VemoIni, APlayersFileKeepsEverythingButTheOwnedKeysAndBlanks) {
  // Each line tests one rule. exefs gets a new value but keeps its spacing and its comment, main
  // is emptied, romfs is already right, and the blank save_dir is filled. The missing mods goes to
  // the end of [fs], before the empty line, while the missing [nvn] goes to the end of the file.
  // Added lines take over the file's "\r\n".
  const std::string player =
      "; my settings\r\n"
      "[fs]\r\n"
      "exefs   =  /old/exefs   ; moved it\r\n"
      "main = /somewhere\r\n"
      "romfs = /d/romfs\r\n"
      "save_dir =   \r\n"
      "custom = kept\r\n"
      "\r\n"
      "[system]\r\n"
      "language = de\r\n"
      "[qm4]\r\n"
      "fps = 144\r\n";
  play::VemoChanges changes;
  EXPECT_EQ(rendered(player, true, owned(false), &changes),
            "; my settings\r\n"
            "[fs]\r\n"
            "exefs   =  /g/exefs   ; moved it\r\n"
            "main = \r\n"
            "romfs = /d/romfs\r\n"
            "save_dir =   save\r\n"
            "custom = kept\r\n"
            "mods = /g/mods\r\n"
            "\r\n"
            "[system]\r\n"
            "language = de\r\n"
            "[qm4]\r\n"
            "fps = 144\r\n"
            "\r\n"
            "[nvn]\r\n"
            "shader_cache = /g/shader_cache/spirv\r\n"
            "bc7_cache = /g/shader_cache/bc7\r\n");
  EXPECT_TRUE(changes.save_dir_filled);

  // Brought up to date once, the file needs nothing more.
  std::string done = rendered(player, true, owned(false));
  // The second pass must report no change, because a launch relies on that to leave an up-to-date
  // file unwritten. changes still holds the first pass's true values, so it must be overwritten as
  // well.
  EXPECT_EQ(rendered(done, true, owned(false), &changes), done);
  EXPECT_FALSE(changes.changed);
  EXPECT_FALSE(changes.save_dir_filled);
}

TEST(RuntimeLocales, CopiesIniFilesOnceNeverOverwriting) {
  test_support::TempDir tmp;
  fs::path a = tmp.path() / "a", b = tmp.path() / "b", game = tmp.path() / "game";
  write_text(a / "de.ini", "a de");
  // The ending is matched whatever its case, and the copy keeps the source's spelling.
  write_text(a / "FR.INI", "a fr");
  write_text(a / "de.json", "pack");
  // A folder whose name ends in .ini must not be taken for a language file.
  fs::create_directories(a / "sub.ini");
  write_text(b / "de.ini", "b de");
  write_text(b / "it.Ini", "b it");
  write_text(game / "locales" / "fr.ini", "player's");
  // The order of the sources is their rank: both a and b have de.ini, and a's copy stays because
  // b's comes later and finds the name taken. The missing folder is passed over.
  play::copy_runtime_locales({tmp.path() / "missing", a, b}, game);
  EXPECT_EQ(platform::read_file(game / "locales/de.ini").value_or(""), "a de");
#ifdef _WIN32
  // Windows names ignore case: the player's fr.ini is FR.INI too, and stays.
  EXPECT_EQ(platform::read_file(game / "locales/FR.INI").value_or(""), "player's");
#else
  // Where names are case-sensitive, FR.INI and the player's fr.ini are two files, so the copy is
  // made beside it.
  EXPECT_EQ(platform::read_file(game / "locales/FR.INI").value_or(""), "a fr");
#endif
  EXPECT_EQ(platform::read_file(game / "locales/it.Ini").value_or(""), "b it");
  EXPECT_EQ(platform::read_file(game / "locales/fr.ini").value_or(""), "player's");
  EXPECT_FALSE(fs::exists(game / "locales/de.json"));
  EXPECT_FALSE(fs::exists(game / "locales/sub.ini"));
}

TEST(RuntimeLibrary, NewestNonEmptySourceOverAnOlderTarget) {
  test_support::TempDir tmp;
  fs::path game = tmp.path() / "game", launcher = tmp.path() / "launcher";
  fs::path target = game / "qm4_rt.dll", ours = game / "runtime/qm4_rt.dll", beside = launcher / "runtime/qm4_rt.dll";
  // One moment is taken for all the files, so equal ages give exactly equal times; reading the
  // clock per file would spoil the ties.
  const auto now = fs::file_time_type::clock::now();
  auto put = [&](const fs::path& file, const std::string& text, std::chrono::seconds age) {
    write_text(file, text);
    // Writing sets the time to the present, so the age must be set afterwards.
    fs::last_write_time(file, now - age);
  };
  struct Case {
    const char* what;
    int target_age, ours_age, beside_age;  // -1: absent
    std::string beside_text, expected;
  };
  // Ages are in seconds, so the smaller number is the newer file. With 30, 10, 10 both sources
  // beat the target and the launcher's copy wins the tie; with 10, 10, 10 neither is strictly
  // newer and the target stays. An empty source is refused although it is newer, as it would
  // replace a working library with nothing.
  const Case cases[] = {
      {"the launcher's copy is newest", 30, 20, 10, "beside", "beside"},
      {"the game's runtime copy is newest", 30, 10, 20, "beside", "ours"},
      {"equal times: the later source wins", 30, 10, 10, "beside", "beside"},
      {"not newer than the target", 10, 10, 10, "beside", "target"},
      {"empty newest source", 30, -1, 10, "", "target"},
      {"no source", 30, -1, -1, "", "target"},
      {"no target: nothing created", -1, 10, 10, "beside", "<absent>"},
  };
  for (const auto& c : cases) {
    // Both folders are cleared so that a file marked absent is not left over from the case before.
    fs::remove_all(game);
    fs::remove_all(launcher);
    if (c.target_age >= 0) put(target, "target", std::chrono::seconds(c.target_age));
    if (c.ours_age >= 0) put(ours, "ours", std::chrono::seconds(c.ours_age));
    if (c.beside_age >= 0) put(beside, c.beside_text, std::chrono::seconds(c.beside_age));
    play::refresh_runtime_library(game, launcher);
    EXPECT_EQ(platform::read_file(target).value_or("<absent>"), c.expected) << c.what;
  }

  // A link planted at the fixed name is replaced, its target left as it was.
  if (!test_support::LINKS_AVAILABLE) return;
  fs::remove_all(game);
  const fs::path outside = tmp.path() / "outside.dll";
  // The link's target is older than the launcher's copy, so a refresh is due. Writing through the
  // link would put "beside" into this outside file.
  put(outside, "outside", std::chrono::seconds(30));
  fs::create_directories(game);
  fs::create_symlink(outside, target);
  put(beside, "beside", std::chrono::seconds(10));
  play::refresh_runtime_library(game, launcher);
  EXPECT_EQ(platform::read_file(outside).value_or(""), "outside");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(platform::read_file(target).value_or(""), "beside");
}

class PlayCommand : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  test_support::FakeHost host;
  test_support::ScopedEnv env;
  play::PlayState state;
  setup::Shared setup;
  // Built from tmp, so it must be declared after it.
  PlayLayout layout = make_play_layout(tmp.path(), true);

  void SetUp() override { env.set("FAKE_GAME_PLAN", (tmp.path() / "no-plan.json").string()); }

  Result<void> play() {
    // The layout is resolved anew on each call, so a test may change layout.config between
    // launches. The method shares its name with the namespace, but a name before "::" is not
    // looked up among functions, so this still reaches the free function.
    return play::play(host.sink(), host, state, setup.running(), core::resolve_layout(layout.launcher, layout.config));
  }
  // Waits for the "exited" status of the run whose first event is number `from`.
  void wait_until_exited(std::size_t from = 0) {
    // Waits for one more event per round and looks at the newest: with from at 3 it waits for four
    // events and checks index 3. The loop ends in the failure below when the wait for an event
    // gives up.
    for (std::size_t n = from + 1; host.wait_for_events(n); ++n)
      if (host.events()[n - 1].second["state"] == "exited") return;
    FAIL() << "the game never exited";
  }
};

TEST_F(PlayCommand, RefusalsInOrder) {
  // Each step clears one obstacle, so the next refusal in line can show. Swapping two checks in
  // play() would bring up the wrong message.
  setup.set_status({core::RunState::running, "setup", "", 0, 0});
  EXPECT_EQ(play().error(), "Setup is running. Wait for it or pause it first.");
  setup.set_status({});
  auto no_files = layout.config;
  // A path of blanks counts as not chosen, the same as an empty one.
  no_files.dump_dir = " ";
  EXPECT_EQ(
      play::play(host.sink(), host, state, setup.running(), core::resolve_layout(layout.launcher, no_files)).error(),
      "Choose your game files first.");
  // A "running" left in the file while no setup runs in this process counts as unfinished.
  write_text(layout.game / "setup/status.json", R"({"state":"running"})");
  EXPECT_EQ(play().error(), "Setup is not finished: open Setup and press Set up.");
  write_text(layout.game / "setup/status.json", R"({"state":"done"})");

#ifndef _WIN32
  // A vemo.ini that cannot be stored stops the launch with the store's message.
  std::optional<test_support::WriteLimit> no_room(std::in_place);
  // The limit covers this one launch. It is lifted before the checks, since the later steps must
  // be able to write vemo.ini.
  auto unstored = play();
  no_room.reset();
  ASSERT_FALSE(unstored);
  // Just the start is compared, because the temporary file's ending differs from one write to the
  // next.
  EXPECT_TRUE(unstored.error().starts_with("cannot write " + (layout.game / "vemo.ini.tmp.").string()))
      << unstored.error();
#endif

  // The game runs: vemo.ini is still brought up to date first.
  state.set({play::GameState::running, {}, "qm4.exe started (process 1)", {}, false});
  EXPECT_EQ(play().error(), "The game is already running.");
  EXPECT_TRUE(fs::exists(layout.game / "vemo.ini"));
  state.set({play::GameState::exited, {}, "", 0, false});
  // With the game no longer running, the missing program is the last obstacle left.
  fs::remove(layout.exe);
  EXPECT_EQ(play().error(), "qm4.exe was not found at " + core::display_path(layout.exe) + ". Run Set up first.");
  // A refusal is the returned error alone; none of the attempts above may have sent the host an
  // event.
  EXPECT_TRUE(host.events().empty());
}

TEST_F(PlayCommand, AnUnreadableVemoIniIsRefusedBeforeAnythingElse) {
  // A game folder apart from the launcher's, so a copied language file would show.
  layout.game = tmp.path() / "game";
  // The launch takes its folder from the config, so changing layout.game alone would leave it at
  // the old place.
  layout.config.game_dir = layout.game.string();
  write_text(layout.game / "setup/status.json", R"({"state":"done"})");
  fs::create_directories(layout.game / "vemo.ini");  // exists, cannot be read as a file
  write_text(layout.launcher / "locales/de.ini", "x");
  // Had the unreadable file been let through, this state would refuse the launch with another
  // message. The error below therefore proves which check comes first.
  state.set({play::GameState::running, {}, "", {}, false});
  auto answer = play();
  ASSERT_FALSE(answer);
#ifdef _WIN32
  // Windows refuses to open a folder as a file.
  EXPECT_EQ(answer.error(), "cannot read " + platform::to_utf8(layout.game / "vemo.ini") + ": " +
                                platform::system_error_text(ERROR_ACCESS_DENIED));
#else
  EXPECT_EQ(answer.error(), "cannot read " + (layout.game / "vemo.ini").string() + ": Is a directory (os error 21)");
#endif
  EXPECT_TRUE(fs::is_directory(layout.game / "vemo.ini"));
  // mods and locales would be made by a launch that got further, so their absence shows that it
  // stopped before preparing the folder.
  EXPECT_FALSE(fs::exists(layout.game / "mods"));
  EXPECT_FALSE(fs::exists(layout.game / "locales"));
}

TEST_F(PlayCommand, ReleaseLaunchPreparesAndStartsTheWatcher) {
  write_text(layout.launcher / "locales/de.ini", "de");
  auto answer = play();
  ASSERT_TRUE(answer) << answer.error();
  // play() returns while the game still runs, so the events are complete only after this wait.
  wait_until_exited();
  auto events = host.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].second["message"], "Starting qm4.exe...");
  EXPECT_EQ(events[2].second["message"], "qm4.exe exited normally.");
  EXPECT_TRUE(fs::is_directory(layout.game / "mods"));
  EXPECT_TRUE(fs::is_directory(layout.game / "save"));
  EXPECT_EQ(platform::read_file(layout.game / "locales/de.ini").value_or(""), "de");
  auto vemo = platform::read_file(layout.game / "vemo.ini").value_or("");
  // The launch wrote this file from nothing: exefs points into the game folder, romfs into the
  // dump.
  EXPECT_TRUE(vemo.starts_with(std::string(play::VEMO_HEADER) +
                               "\n[fs]\nexefs = " + core::display_path(layout.game / "exefs") +
                               "\nromfs = " + core::display_path(layout.dump / "romfs") + "\n"))
      << vemo;

  // A second launch with nothing changed leaves the file alone.
  const auto written = fs::last_write_time(layout.game / "vemo.ini");
  // Moving the time 100 seconds back makes a rewrite visible even if both launches fall within one
  // tick of the file clock.
  fs::last_write_time(layout.game / "vemo.ini", written - 100s);
  ASSERT_TRUE(play());
  // The first launch left three events, so the second one's begin at index 3; starting from 0
  // would find the old "exited" at once. The wait also keeps the host and the folder in place
  // until the second game has ended.
  wait_until_exited(3);
  EXPECT_EQ(fs::last_write_time(layout.game / "vemo.ini"), written - 100s);
}

}  // namespace
