/*
 * Turns a game folder into the arguments and environment that start the game. build_game_command
 * prepares the folder, read_game_facts gathers what is found there into a GameFacts, and
 * game_command works from those facts alone, so equal facts give an equal command. The environment
 * begins with the player's launch.env; the launcher's values are set over it, except for two
 * folders the player may redirect. A failure to create the log folder or to delete the preload
 * pack is ignored.
 */
#include "play/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>

#include "core/layout.h"
#include "ini/ini.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "upscalers/streamline_files.h"

namespace play {

namespace {

using core::is_file;

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// A later value of a name replaces the earlier one where it stands.
void set_var(EnvList& env, std::string name, std::string value) {
  // Keeps the list at one entry per name: A=1, B=2, A=3 ends as A=3, B=2.
  auto it = std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
  if (it != env.end())
    it->second = std::move(value);
  else
    env.emplace_back(std::move(name), std::move(value));
}

bool names(const EnvList& env, std::string_view name) {
  return std::any_of(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
}

}  // namespace

EnvList parse_launch_env(std::string_view text) {
  EnvList pairs;
  for (const std::string& line : ini::parse_ini(text).lines) {
    std::string_view rest = platform::trim_white_space_start(line);
    if (rest.starts_with('#')) continue;
    // The first "=" splits the line, so "ARGS = a=b" gives ARGS and "a=b". A name given twice
    // stays twice in this list; set_var folds the pairs later.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string_view whole(line);
    pairs.emplace_back(platform::trim_white_space(whole.substr(0, eq)),
                       platform::trim_white_space(whole.substr(eq + 1)));
  }
  return pairs;
}

std::pair<std::string, std::string> fps_for(const std::optional<std::string>& value) {
  const std::pair<std::string, std::string> fallback{"60", "60"};
  if (!value) return fallback;
  // Only these exact texts give a pair whose halves differ: a frame rate of 0 with a present
  // interval of 30.
  if (*value == "0" || *value == "30") return {"0", "30"};
  std::string_view digits(*value);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fallback;
  unsigned number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Digits alone do not prove a usable number, since a long run of them overflows and sets ec.
  // "144" gives 144 twice, "+0120" gives 120 twice, and "241" falls back to 60 and 60.
  if (ec != std::errc() || end != digits.data() + digits.size() || number < 31 || number > 240) return fallback;
  return {std::to_string(number), std::to_string(number)};
}

std::pair<std::string, std::string> read_fps_setting(const fs::path& game) {
  return fps_for(ini::read_runtime_setting(game, "qm4", "fps"));
}

GameCommand game_command(const GameFacts& facts) {
  const fs::path& game = facts.game;
  // A negative time counts as 0, so -5 names the log play-0.log.
  const fs::path log = game / "work" / "logs" / fmt::format("play-{}.log", std::max<std::int64_t>(facts.now, 0));
  const fs::path exefs = facts.patched_exefs ? game / "build" / "exefs-patched" : game / "exefs";

  GameCommand command;
  command.program = facts.exe;
  command.cwd = game;
  command.args = {"--exefs", platform::to_utf8(exefs), "--link", "host", "--gfx", "window",
                  "--log",   platform::to_utf8(log)};

  const EnvList& from_file = facts.launch_env;
  EnvList& env = command.env;
  for (const auto& [name, value] : from_file) set_var(env, name, value);
  // Set after the player's pairs, so launch.env cannot change it. The language below replaces the
  // player's variable only when vemo.ini has one.
  set_var(env, "VEMO_INI", platform::to_utf8(game / "vemo.ini"));
  if (facts.language) set_var(env, "VEMO_SYSTEM_LANGUAGE", *facts.language);
  auto [fps, present] = fps_for(facts.fps);
  set_var(env, "VEMO_QM4_FPS", fps);
  set_var(env, "VEMO_NVN_PRESENT_INTERVAL_HZ", present);
  // The test is on the name, not the value: an empty VEMO_FS_ROMFS in launch.env still keeps this
  // default out.
  if (!names(from_file, "VEMO_FS_ROMFS")) set_var(env, "VEMO_FS_ROMFS", platform::to_utf8(game / "romfs"));
  set_var(env, "VEMO_FS_SAVE_DIR", platform::to_utf8(game / "save"));
  set_var(env, "VEMO_NVN_SHADER_CACHE", platform::to_utf8(game / "shader_cache" / "spirv"));
  set_var(env, "VEMO_NVN_DUMP_MISSING", platform::to_utf8(game / "work" / "missing"));
  if (facts.has_dlc && !names(from_file, "VEMO_AOC_DIR")) set_var(env, "VEMO_AOC_DIR", platform::to_utf8(game / "dlc"));
  return command;
}

GameFacts read_game_facts(const fs::path& game, const fs::path& exe, std::int64_t now) {
  GameFacts facts;
  facts.game = game;
  facts.exe = exe;
  facts.now = now;
  const fs::path patched = game / "build" / "exefs-patched";
  // Both files must be there; with only one of them the command uses the plain exefs folder.
  facts.patched_exefs = is_file(patched / "m3_state.json") && is_file(patched / "main");
  if (auto text = platform::read_file(game / "launch.env"); text && platform::is_valid_utf8(*text))
    facts.launch_env = parse_launch_env(*text);
  facts.language = ini::read_runtime_setting(game, "system", "language");
  facts.fps = ini::read_runtime_setting(game, "qm4", "fps");
  facts.has_dlc = is_folder(game / "dlc");
  return facts;
}

namespace {
// Gets the game folder ready for a run: creates `work/logs`, deletes the
// shader preload pack and copies the Streamline files into the `user` folder.
void prepare_game_folder(const fs::path& game) {
  std::error_code ec;
  fs::create_directories(game / "work" / "logs", ec);
  fs::remove(game / "shader_cache" / "spirv.preload.pack", ec);
  streamline::copy_streamline_to_user(game);
}
}  // namespace

GameCommand build_game_command(const fs::path& game, const fs::path& exe, std::int64_t now) {
  prepare_game_folder(game);
  return game_command(read_game_facts(game, exe, now));
}

GameCommand build_game_command(const fs::path& game, const fs::path& exe) {
  // Whole seconds, so two commands built within the same second name the same log file.
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return build_game_command(game, exe, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace play
