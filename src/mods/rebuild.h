#pragma once
// Which modules must be rebuilt: a hash over each module's ordered patch set,
// compared with what the build engine recorded in `build/m3_applied.json`.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mods/module_ids.h"
#include "mods/patches.h"

namespace mods {

namespace fs = std::filesystem;

// The hash of one module's ordered patch list; "" for an empty list.
std::string patch_set_hash(const std::vector<const CodePatch*>& patches);
// `modules` of m3_applied.json text: module name to the recorded hash; texts only.
std::map<std::string, std::string> parse_applied(std::string_view text);
// `per_mod` holds the enabled mods' pairs, one list per mod in effective order.
std::vector<std::string> rebuild_modules(const ModuleIds& ids, const std::vector<std::vector<ModulePatch>>& per_mod,
                                         const std::map<std::string, std::string>& applied);
// As rebuild_modules with the record in `build/m3_applied.json` of the game folder.
std::vector<std::string> find_rebuild_modules(const fs::path& game, const ModuleIds& ids,
                                              const std::vector<std::vector<ModulePatch>>& per_mod);

}  // namespace mods
