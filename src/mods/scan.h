#pragma once
// The mod library as the mods screen shows it: every mod folder of the game
// folder's `mods` in its effective order, with its state, metadata, options,
// content and conflicts, and whether the game's code must be rebuilt. The
// scan only reads; whatever cannot be read counts as absent.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_json.h"
#include "mods/module_ids.h"

namespace mods {

struct ModCaps {
  bool romfs = false;
  bool archive = false;
  std::uint64_t code_patches = 0;
  std::uint64_t unmatched_patches = 0;
  std::uint64_t cheats_mem = 0;
  std::uint64_t cheats_code = 0;
};

struct CheatEntry {
  std::string title;
  std::string kind;
  bool enabled = false;
  std::string file;
};

struct ModConflict {
  std::string path;
  std::string role;  // "wins" or "loses"
  std::string peer;
};

struct PathConflict {
  std::string path;
  std::string winner;
  std::vector<std::string> losers;
};

struct ModEntry {
  std::string folder;
  bool enabled = true;
  std::uint64_t rank = 0;
  std::optional<ModMeta> meta;
  std::optional<std::string> meta_error;
  bool version_mismatch = false;
  ModCaps caps;
  bool pending_rebuild = false;
  std::vector<ModOption> options;
  std::vector<CheatEntry> cheats;
  std::uint64_t conflict_count = 0;
  std::vector<ModConflict> conflicts;
};

struct ModsView {
  std::string mods_dir;
  bool game_running = false;
  bool needs_rebuild = false;
  std::vector<std::string> rebuild_modules;
  std::vector<ModEntry> mods;
  std::vector<PathConflict> conflicts;
};

void to_json(ojson& j, const ModCaps& c);
void to_json(ojson& j, const CheatEntry& c);
void to_json(ojson& j, const ModConflict& c);
void to_json(ojson& j, const PathConflict& c);
void to_json(ojson& j, const ModEntry& e);
void to_json(ojson& j, const ModsView& v);
ojson serialize_mods_view(const ModsView& view);

// A mod's conflict list is cut to this many entries.
inline constexpr std::size_t MAX_MOD_CONFLICTS = 64;

struct ModFolders {
  std::vector<std::string> names;     // sorted without ASCII case, stable
  std::vector<std::string> left_out;  // names that fail is_listable_mod_name, as lossy text
};
// The sub-folders of the mods folder (links followed) not named with a
// leading ".".
ModFolders list_mod_folders(const fs::path& mods_dir);

std::set<std::string> layer_file_set(const fs::path& layer);

// The base romfs layer, if any, then the option layers that are folders.
std::vector<fs::path> mod_layers(const fs::path& mod, const std::vector<ModOption>& options);

// Told the names of mod folders that the scan leaves out.
using LeftOutSink = std::function<void(const std::vector<std::string>&)>;
// Prints one line naming them on standard error.
void report_left_out(const std::vector<std::string>& names);

ModsView scan_mods(const fs::path& game, const ModuleIds& ids, bool game_running,
                   const LeftOutSink& left_out = report_left_out);

}  // namespace mods
