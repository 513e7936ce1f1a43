#pragma once
// The `play` command: refusals, `vemo.ini` brought up to date, the runtime's
// language files and library beside the game, then the watcher thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/events.h"
#include "core/layout.h"
#include "ini/ini.h"
#include "platform/result.h"
#include "play/state.h"
#include "play/window.h"

namespace play {

namespace fs = std::filesystem;

// The first line of a new `vemo.ini`; "as it is.s." is what the runtime's
// own files carry, so it stays.
inline constexpr std::string_view VEMO_HEADER =
    "; vemo.ini: settings of the QM4 VA2 recomp runtime. The launcher writes the [fs] and [aoc] paths and the keys "
    "the settings page owns; every other line is left as it is.s.\n";

// The launcher's values of the keys it owns, paths in display form.
struct OwnedKeys {
  std::string exefs;
  std::string romfs;
  std::string mods;
  std::string aoc_dir;  // empty without DLC
  std::string shader_cache;
  std::string bc7_cache;
};

struct VemoChanges {
  bool changed = false;
  bool save_dir_filled = false;  // the caller creates the `save` folder
};

// Sets the owned keys that differ, fills a blank `save_dir` and `language`,
// and on a new file (`existed` false) adds the defaults.
VemoChanges prepare_vemo_ini(ini::IniDoc& doc, bool existed, const OwnedKeys& owned);

// Copies the runtime's `*.ini` language files of each source folder into
// `locales` in the game folder, never over something already there.
void copy_runtime_locales(const std::vector<fs::path>& sources, const fs::path& game);

// Release package: `qm4_rt.dll` in the game folder from the newer of the two
// `runtime/qm4_rt.dll` copies, when that one is newer still and not empty.
void refresh_runtime_library(const fs::path& game, const fs::path& launcher);

// The whole command. Answers once the watcher runs, or the refusal; a
// running setup is refused before the layout's own failure.
Result<void> play(const core::EventSink& events, MainWindow& window, PlayState& state, bool setup_running,
                  const Result<core::Layout>& layout);

}  // namespace play
