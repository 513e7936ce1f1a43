/*
 * Decides which modules are out of date by comparing a hash of the patches wanted now with the
 * hash recorded for each module. find_rebuild_modules reads the record and passes it to
 * rebuild_modules, which does the comparison without file access.
 */
#include "mods/rebuild.h"

#include "core/json_text.h"
#include "mods/mod_files.h"
#include "platform/digest.h"

namespace mods {

// Labels and order count as well as contents: renaming a patch or swapping two of them changes the
// hash.
std::string patch_set_hash(const std::vector<const CodePatch*>& patches) {
  if (patches.empty()) return {};
  std::string text;
  for (const CodePatch* patch : patches) text += patch->label + "\t" + patch->sha256 + "\n";
  return platform::sha256_hex(text);
}

std::map<std::string, std::string> parse_applied(std::string_view text) {
  std::map<std::string, std::string> applied;
  auto doc = core::read_json(text);
  // A record that cannot be parsed counts as empty, so modules that have patches are then listed
  // for rebuild.
  if (!doc || !doc->is_object()) return applied;
  auto modules = doc->find("modules");
  if (modules == doc->end() || !modules->is_object()) return applied;
  for (const auto& [name, value] : modules->items())
    if (value.is_string()) applied[name] = value.get<std::string>();
  return applied;
}

std::vector<std::string> rebuild_modules(const ModuleIds& ids, const std::vector<std::vector<ModulePatch>>& per_mod,
                                         const std::map<std::string, std::string>& applied) {
  std::map<std::string, std::vector<const CodePatch*>> lists;
  // Known modules get a list even without patches. If the last patch of main is removed, "" is
  // compared with the old hash and main is still rebuilt.
  for (const auto& [module, id] : ids.build_ids) lists[module];
  // Mods go in from last to first: with A ranked before B, B's patches precede A's. The lists hold
  // pointers into per_mod, which must stay unchanged meanwhile.
  for (auto mod = per_mod.rbegin(); mod != per_mod.rend(); ++mod)
    for (const ModulePatch& pair : *mod) lists[pair.module].push_back(&pair.patch);
  std::vector<std::string> rebuild;
  for (const auto& [module, patches] : lists) {
    auto recorded = applied.find(module);
    if (patch_set_hash(patches) != (recorded == applied.end() ? std::string() : recorded->second))
      rebuild.push_back(module);
  }
  return rebuild;
}

std::vector<std::string> find_rebuild_modules(const fs::path& game, const ModuleIds& ids,
                                              const std::vector<std::vector<ModulePatch>>& per_mod) {
  auto text = read_whole_file(game / "build" / "m3_applied.json");
  return rebuild_modules(ids, per_mod, text ? parse_applied(*text) : std::map<std::string, std::string>{});
}

}  // namespace mods
