/*
 * Checks how the game's arguments and environment are derived from the frame-rate setting, the
 * launch.env text and the contents of a game folder. fps_for and parse_launch_env are tested on
 * plain values. The fixture's tests then take the command in its stages: read_game_facts collects
 * facts from the folder, game_command turns facts into a command without touching the disk, and
 * build_game_command goes from folder to command and also prepares the folder. The fixture names a
 * game folder but does not create it; each test writes what it needs.
 */
#include "play/command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/layout_fixture.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using play::EnvList;
using test_support::write_text;

TEST(FpsSetting, ValuesToFrameRateAndPresentInterval) {
  struct Case {
    std::optional<std::string> value;
    std::string fps, hz;
  };
  // The 30 mode is expressed as "0" frames with an interval of "30", and just the exact texts "30"
  // and "0" select it here: "030" and "+30" end at 60. From 31 to 240 the number is used for both
  // values; 241, signs that make no number, blanks inside and overflow fall back to 60.
  const Case cases[] = {
      {std::nullopt, "60", "60"},
      {"30", "0", "30"},
      {"0", "0", "30"},
      {"144", "144", "144"},
      {"+60", "60", "60"},
      {"060", "60", "60"},
      {"31", "31", "31"},
      {"240", "240", "240"},
      {"241", "60", "60"},
      {"300", "60", "60"},
      {"-1", "60", "60"},
      {"abc", "60", "60"},
      {"030", "60", "60"},
      {"+30", "60", "60"},
      {"++60", "60", "60"},
      {"6 0", "60", "60"},
      {"99999999999999999999", "60", "60"},
  };
  for (const auto& c : cases) {
    auto [fps, hz] = play::fps_for(c.value);
    EXPECT_EQ(fps, c.fps) << c.value.value_or("<absent>");
    EXPECT_EQ(hz, c.hz) << c.value.value_or("<absent>");
  }
}

TEST(LaunchEnv, CommentsLinesWithoutEqualsAndFirstEqualsSplit) {
  // Blanks before '#' do not hide a comment, even one containing '='. The split is at the first
  // '=', and both sides lose their blanks and the '\r', which leaves "A" and "b = c".
  EXPECT_EQ(play::parse_launch_env("  # VEMO_X=1\r\nno equals here\n A = b = c \r\n\n"), (EnvList{{"A", "b = c"}}));
  // Quotes and $HOME are passed on literally, an empty value is kept, and a repeated name stays
  // twice in file order; settling repeats is left to game_command.
  EXPECT_EQ(play::parse_launch_env("X=\"quoted $HOME\"\nY=\nX=2"),
            (EnvList{{"X", "\"quoted $HOME\""}, {"Y", ""}, {"X", "2"}}));
}

class GameCommandTest : public ::testing::Test {
 protected:
  // The order of these members matters: each path is built from the one before it.
  test_support::TempDir tmp;
  fs::path game = tmp.path() / "game";
  fs::path exe = game / "qm4.exe";

  std::map<std::string, std::string> env_of(const play::GameCommand& c) {
    std::map<std::string, std::string> m;
    for (const auto& [k, v] : c.env) {
      // A map would silently hide a repeated name, so repeats are reported before they are merged.
      EXPECT_FALSE(m.contains(k)) << k << " twice";
      m[k] = v;
    }
    return m;
  }
};

TEST_F(GameCommandTest, ArgumentsEnvironmentAndEffects) {
  // This file is there to be deleted: preparing the folder must remove it, as checked below.
  write_text(game / "shader_cache" / "spirv.preload.pack");
  write_text(game / "vemo.ini", "[qm4]\nfps = 144\n[system]\nlanguage = de\n");
  write_text(game / "build" / "exefs-patched" / "main");  // no m3_state.json: not used
  write_text(game / "upscalers" / "streamline" / "sl.interposer.dll");
  auto c = play::build_game_command(game, exe, 1700000000);
  EXPECT_EQ(c.program, exe);
  EXPECT_EQ(c.cwd, game);
  EXPECT_EQ(c.args, (std::vector<std::string>{"--exefs", (game / "exefs").string(), "--link", "host", "--gfx", "window",
                                              "--log", (game / "work" / "logs" / "play-1700000000.log").string()}));
  EXPECT_TRUE(fs::is_directory(game / "work" / "logs"));
  EXPECT_FALSE(fs::exists(game / "shader_cache" / "spirv.preload.pack"));
  EXPECT_TRUE(fs::exists(game / "user" / "streamline" / "sl.interposer.dll"));
  // The list is compared in order, not as a set. VEMO_AOC_DIR is missing because the folder has no
  // dlc.
  EXPECT_EQ(c.env, (EnvList{{"VEMO_INI", (game / "vemo.ini").string()},
                            {"VEMO_SYSTEM_LANGUAGE", "de"},
                            {"VEMO_QM4_FPS", "144"},
                            {"VEMO_NVN_PRESENT_INTERVAL_HZ", "144"},
                            {"VEMO_FS_ROMFS", (game / "romfs").string()},
                            {"VEMO_FS_SAVE_DIR", (game / "save").string()},
                            {"VEMO_NVN_SHADER_CACHE", (game / "shader_cache" / "spirv").string()},
                            {"VEMO_NVN_DUMP_MISSING", (game / "work" / "missing").string()}}));

  // A clock before 1970 names the log 0; the patched ExeFS with its state is used.
  write_text(game / "build" / "exefs-patched" / "m3_state.json", "{}");
  c = play::build_game_command(game, exe, -5);
  // args[1] is the value that follows "--exefs".
  EXPECT_EQ(c.args[1], (game / "build" / "exefs-patched").string());
  EXPECT_EQ(c.args.back(), (game / "work" / "logs" / "play-0.log").string());
}

TEST_F(GameCommandTest, LaunchEnvMaySupplyRomfsAndDlcOnly) {
  // The command from facts alone: no file is read or written.
  play::GameFacts facts;
  facts.game = game;
  facts.exe = exe;
  facts.has_dlc = true;
  // Of these, VEMO_INI must lose to the launcher's own value, VEMO_FS_ROMFS must win over the
  // default, and the later MY_VAR must replace the earlier one instead of standing beside it.
  facts.launch_env = {
      {"VEMO_INI", "/elsewhere/vemo.ini"}, {"VEMO_FS_ROMFS", "/my/romfs"}, {"MY_VAR", "1"}, {"MY_VAR", "2"}};
  auto env = env_of(play::game_command(facts));
  EXPECT_EQ(env["VEMO_INI"], (game / "vemo.ini").string());
  EXPECT_EQ(env["VEMO_FS_ROMFS"], "/my/romfs");
  EXPECT_EQ(env["MY_VAR"], "2");
  EXPECT_EQ(env["VEMO_AOC_DIR"], (game / "dlc").string());
  EXPECT_EQ(env["VEMO_QM4_FPS"], "60");
  // Without a language the variable is left out altogether, not set to an empty value.
  EXPECT_FALSE(env.contains("VEMO_SYSTEM_LANGUAGE"));

  // The whole list is replaced, so the romfs path from the first round must give way to the
  // default again.
  facts.launch_env = {{"VEMO_AOC_DIR", "/my/dlc"}};
  facts.fps = "30";
  facts.language = "fr";
  env = env_of(play::game_command(facts));
  EXPECT_EQ(env["VEMO_AOC_DIR"], "/my/dlc");
  EXPECT_EQ(env["VEMO_FS_ROMFS"], (game / "romfs").string());
  EXPECT_EQ(env["VEMO_QM4_FPS"], "0");
  EXPECT_EQ(env["VEMO_NVN_PRESENT_INTERVAL_HZ"], "30");
  EXPECT_EQ(env["VEMO_SYSTEM_LANGUAGE"], "fr");
  EXPECT_FALSE(fs::exists(game));
}

TEST_F(GameCommandTest, FactsAreReadFromTheGameFolder) {
  fs::create_directories(game / "dlc");
  write_text(game / "launch.env", "VEMO_FS_ROMFS = /my/romfs\nMY_VAR=1\n");
  write_text(game / "vemo.ini", "[qm4]\nfps = 144\n[system]\nlanguage = de\n");
  auto facts = play::read_game_facts(game, exe, 7);
  EXPECT_EQ(facts.launch_env, (EnvList{{"VEMO_FS_ROMFS", "/my/romfs"}, {"MY_VAR", "1"}}));
  EXPECT_EQ(facts.fps, "144");
  EXPECT_EQ(facts.language, "de");
  EXPECT_TRUE(facts.has_dlc);
  // There is no patched ExeFS in this folder, so the fact stays false.
  EXPECT_FALSE(facts.patched_exefs);
  EXPECT_FALSE(fs::exists(game / "work"));  // reading writes nothing

  // Not UTF-8: the file adds nothing.
  write_text(game / "launch.env", "MY_VAR=\xff\n");
  EXPECT_TRUE(play::read_game_facts(game, exe, 1).launch_env.empty());
}

}  // namespace
