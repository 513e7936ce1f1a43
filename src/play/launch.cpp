/*
 * Carries out a press of Play, from the checks to the watcher that takes over the run. play
 * refuses early when setup is running or unfinished, reads vemo.ini before it creates or copies
 * anything, then lets prepare_vemo_ini edit the document in memory and writes it back only if
 * something changed. After that it checks that no game is running and that the executable exists,
 * publishes the starting status and starts the watcher. Problems with folders, language files or
 * the runtime library do not stop the start; a vemo.ini that cannot be read or written does.
 */
#include "play/launch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "core/layout.h"
#include "core/text.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/tree.h"
#include "play/watcher.h"
#include "setup/dump.h"
#include "setup/modules.h"
#include "setup/view.h"
#include "setup/worker.h"

namespace play {

namespace {

using core::is_file;

void create_folder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
}

// A missing key, an empty value and one of white space alone all count as blank.
bool is_blank(const ini::IniDoc& doc, std::string_view section, std::string_view key) {
  auto value = ini::get_ini_value(doc, section, key);
  return !value || platform::trim_white_space(*value).empty();
}

struct Default {
  std::string_view section, key, value;
};
// Written without looking at what is there, which is right only for a document that holds no
// settings yet, so prepare_vemo_ini applies them to a new file alone. In an existing file a key
// the player removed stays removed.
constexpr Default DEFAULTS[] = {
    {"log", "path", "vemo.log"},
    {"am", "operation_mode", "docked"},
    {"am", "resolution", "1920x1080"},
    {"gfx", "window_width", "1920"},
    {"gfx", "window_height", "1080"},
    {"gfx", "present_mode", "fifo"},
    {"dlss", "upscaler", "taau"},
    {"dlss", "frame_gen", "0"},
    {"upscale", "render_quality", "native"},
    {"upscale", "lock_render_size", "1"},
    {"hdr", "mode", "auto"},
    {"qm4", "fps", "60"},
};

// Gives nothing for a missing file as well as for an unreadable time; the caller cannot tell the
// two apart.
std::optional<fs::file_time_type> written_at(const fs::path& path) {
  std::error_code ec;
  auto time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

}  // namespace

VemoChanges prepare_vemo_ini(ini::IniDoc& doc, bool existed, const OwnedKeys& owned) {
  // A new file counts as changed from the start, so it is written even if no key below differs.
  VemoChanges changes{!existed, false};
  // Here a backslash is a file-name character, so a value counts as the
  // launcher's only when it is the same text.
  const Default owned_keys[] = {
      {"fs", "exefs", owned.exefs},          {"fs", "main", ""},
      {"fs", "romfs", owned.romfs},          {"fs", "mods", owned.mods},
      {"aoc", "dir", owned.aoc_dir},         {"nvn", "shader_cache", owned.shader_cache},
      {"nvn", "bc7_cache", owned.bc7_cache},
  };
  for (const auto& [section, key, value] : owned_keys) {
    // A missing key compares as empty text. Without DLC the [aoc] dir value is empty, so an absent
    // key is not added, while an old path left there is cleared.
    if (ini::get_ini_value(doc, section, key).value_or("") == value) continue;
    ini::set_ini_value(doc, section, key, value);
    changes.changed = true;
  }
  // Only a blank value is filled: a save folder the player chose stays, and save_dir_filled stays
  // false for it.
  if (is_blank(doc, "fs", "save_dir")) {
    ini::set_ini_value(doc, "fs", "save_dir", "save");
    changes.changed = changes.save_dir_filled = true;
  }
  if (is_blank(doc, "system", "language")) {
    ini::set_ini_value(doc, "system", "language", "auto");
    changes.changed = true;
  }
  if (!existed)
    for (const auto& [section, key, value] : DEFAULTS) ini::set_ini_value(doc, section, key, value);
  return changes;
}

void copy_runtime_locales(const std::vector<fs::path>& sources, const fs::path& game) {
  const fs::path target = game / "locales";
  for (const fs::path& source : sources) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    // A source folder that is missing or cannot be opened is passed over, and the next one is
    // still tried.
    if (ec) continue;
    // If reading on fails, the iterator becomes the end iterator, so the loop stops and the files
    // already copied stay.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& from = it->path();
      if (platform::ascii_lower(platform::to_utf8(from.extension())) != ".ini" || !is_file(from)) continue;
      const fs::path to = target / from.filename();
      std::error_code exists_ec;
      // The status is that of the entry itself, so even a link whose target is gone counts as
      // present. When two sources hold the same name, the earlier source wins.
      if (fs::symlink_status(to, exists_ec).type() != fs::file_type::not_found) continue;
      create_folder(target);
      if (auto copied = platform::copy_regular_file(from, to, /*follow_source=*/true); !copied)
        fmt::print(stderr, "[locales] could not copy {} to {}: {}\n", platform::to_utf8(from), platform::to_utf8(to),
                   copied.error());
    }
  }
}

void refresh_runtime_library(const fs::path& game, const fs::path& launcher) {
  const fs::path target = game / "qm4_rt.dll";
  std::optional<fs::path> chosen;
  std::optional<fs::file_time_type> chosen_time;
  for (const fs::path& source : {game / "runtime" / "qm4_rt.dll", launcher / "runtime" / "qm4_rt.dll"}) {
    if (!is_file(source)) continue;
    // With times 10 for the game's copy and 12 for the launcher's, the launcher's is chosen; with
    // 10 and 10 it is too, because it comes second. If the launcher's time cannot be read, the
    // game's copy stays chosen.
    auto time = written_at(source);
    // Of equal rank the later source wins; an unreadable time ranks lowest.
    if (!chosen || (time && (!chosen_time || *time >= *chosen_time))) {
      chosen = source;
      chosen_time = time;
    }
  }
  if (!chosen) return;
  auto target_time = written_at(target);
  std::error_code ec;
  auto size = fs::file_size(*chosen, ec);
  // The chosen copy must be strictly newer: equal times leave the target alone. The size check
  // keeps an empty file from replacing a working library.
  if (!chosen_time || !target_time || *chosen_time <= *target_time || ec || size == 0) return;
  // A link planted at the fixed name is replaced, never written through.
  (void)platform::copy_regular_file(*chosen, target, true);
}

Result<void> play(const core::EventSink& events, MainWindow& window, PlayState& state, bool setup_running,
                  const Result<core::Layout>& layout) {
  if (setup_running) return fail("Setup is running. Wait for it or pause it first.");
  if (!layout) return std::unexpected(layout.error());
  const fs::path& launcher = layout->launcher;
  auto context = setup::load_build_context(*layout);
  if (!context) return std::unexpected(context.error());
  const fs::path& game = layout->game;
  if (!setup::setup_finished(game)) return fail("Setup is not finished: open Setup and press Set up.");
  const bool release = layout->release();

  // A file that exists but cannot be read is refused here, before anything
  // is created or copied: it must never be replaced by a fresh one.
  const fs::path vemo = game / "vemo.ini";
  auto read = ini::read_ini_for_edit(vemo);
  if (!read) return std::unexpected(read.error());
  // The result has two layers: a failed read was refused above, while a successful read with
  // nothing inside means there is no file, and the document then starts from VEMO_HEADER.
  const bool existed = read->has_value();
  ini::IniDoc doc = existed ? std::move(**read) : ini::parse_ini(VEMO_HEADER);

  create_folder(game / "mods");
  std::vector<fs::path> locale_sources;
  // Goes first because copy_runtime_locales never overwrites: for a name found in both folders,
  // the launcher's file is the one copied.
  if (release) locale_sources.push_back(launcher / "locales");
  locale_sources.push_back(layout->repo / "locales");
  copy_runtime_locales(locale_sources, game);

  OwnedKeys owned;
  owned.exefs = core::display_path(setup::game_exefs_dir(context->layout));
  owned.romfs = core::display_path(context->romfs);
  owned.mods = core::display_path(game / "mods");
  owned.aoc_dir = context->dlc ? core::display_path(*context->dlc) : "";
  owned.shader_cache =
      core::display_path(release ? game / "shader_cache" / "spirv" : layout->repo / "work" / "shaders" / "spirv");
  owned.bc7_cache = core::display_path(release ? game / "shader_cache" / "bc7" : layout->repo / "work" / "bc7_cache");
  VemoChanges changes = prepare_vemo_ini(doc, existed, owned);
  if (changes.save_dir_filled) create_folder(game / "save");
  if (changes.changed) {
    if (auto written = platform::write_file_atomic(vemo, ini::render_ini(doc)); !written)
      return std::unexpected(written.error());
  }

  // Checked before the library refresh, since Windows does not let a DLL be replaced while a
  // running process has it loaded.
  if (state.game_running()) return fail("The game is already running.");
  const fs::path exe = core::game_executable(*layout);
  if (!is_file(exe)) return fail("qm4.exe was not found at {}. Run Set up first.", core::display_path(exe));
  // Stays empty for the release package; otherwise it names the script handed to the watcher.
  std::optional<fs::path> script;
  if (release)
    refresh_runtime_library(game, launcher);
  else
    script = layout->repo / "tools" / "run" / "play-qm4qr.cmd";

  GameStatus starting;
  starting.state = GameState::running;
  starting.message = "Starting qm4.exe...";
  // Published before the watcher starts; the other way round, this message could overwrite a newer
  // status from the watcher.
  set_game_status(events, state, std::move(starting));
  start_watcher(events, window, state,
                WatchJob{game, exe, launcher, std::move(script), layout->config.minimize_on_play, release});
  return {};
}

}  // namespace play
