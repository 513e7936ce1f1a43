#pragma once
// What the mods screen saves: the player's order, enabled mods, option
// choices and enabled cheats, written as the mod state files the build
// engine reads (`.mod_choices.json`, `.cheats_enabled.tsv` and
// `.mod_layers.tsv` in the mods folder) and the [mods] keys of `vemo.ini`.
// The renderers are pure; save_mods_state writes them in one pass.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mods/scan.h"
#include "platform/result.h"

namespace mods {

// The page's `input` of `save_mods_state`. Each member may be missing (then
// empty); the four may also come as an array in this order.
struct SaveModsStateInput {
  std::vector<std::string> order;
  std::vector<std::string> disabled;
  std::map<std::string, Choices> choices;  // each an object: option key to value
  std::map<std::string, std::vector<std::string>> cheats_enabled;
};

// Reads the record; the reason is the JSON reader's description of the
// first value of the wrong type or length.
Result<SaveModsStateInput> save_mods_input_from_json(const ojson& value);

// Writes the state files and the [mods] keys for the game folder `ids.root`,
// scans again and answers the new view. A `vemo.ini` that cannot be read,
// or is not UTF-8, stops the save before any file is written.
Result<ModsView> save_mods_state(const ModuleIds& ids, const SaveModsStateInput& input,
                                 const LeftOutSink& left_out = report_left_out);

}  // namespace mods
