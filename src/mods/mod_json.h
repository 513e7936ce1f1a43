#pragma once
// A mod's own description (`mod.json`: metadata and options) and the mod
// state the launcher keeps in the mods folder, read from bytes so that every
// rule is a pure function.

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mods {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// A mod's saved choices: option key to the JSON value the page sent.
using Choices = nlohmann::json;
// Saved choices of every mod, by folder name.
using SavedChoices = std::map<std::string, Choices>;
// Enabled cheat titles, by folder name.
using EnabledCheats = std::map<std::string, std::set<std::string>>;

struct ModMeta {
  std::string name;
  std::string version;
  std::string game;
  std::string author;
  std::string description;
};

struct OptionChoice {
  std::string id;
  std::string label;
  std::string path;
};

struct ModOption {
  std::string key;
  std::string label;
  std::string hint;
  std::string kind;  // "toggle" or "select"
  std::string value;
  std::string path;
  std::vector<OptionChoice> choices;
  bool unsafe_path = false;
};

struct ModJson {
  std::optional<ModMeta> meta;
  std::optional<std::string> meta_error;
  bool version_mismatch = false;
  std::vector<ModOption> options;
};

void to_json(ojson& j, const ModMeta& m);
void to_json(ojson& j, const OptionChoice& c);
void to_json(ojson& j, const ModOption& o);

// Booleans, numbers (integers in decimal, others in the shortest form that
// reads back the same) and strings as text; nothing for the rest.
std::optional<std::string> json_scalar_text(const nlohmann::json& value);
// The trimmed scalar text of a member, "" when missing or not a scalar.
std::string json_field_text(const nlohmann::json& object, std::string_view member);

// A relative sub-folder path of plain names (no "..", no hidden component,
// no root, drive or ":").
bool is_safe_rel_path(std::string_view text);

// The option layers a mod's chosen options lay over the game, as sub-folders
// of the mod folder: a select, or a toggle that is on, whose path is not
// empty and is safe. `mod.json` separates components with "/" or "\"
// alike (a mod made on Windows says skins\blue), so each "\" becomes "/":
// the scan finds the layer under that name and the engine is told the same.
std::vector<std::string> chosen_layer_paths(const std::vector<ModOption>& options);

// The game versions a mod may claim without a mismatch: none, "*", "any", ours.
bool game_version_mismatch(std::string_view game);

// `mod.json` text (already read) with the mod's saved choices.
ModJson parse_mod_json(std::string_view text, const Choices* choices);
// `mod.json` in the mod folder: absent (not a file), unreadable or parsed.
ModJson read_mod_json(const fs::path& mod, const Choices* choices);

// `.mod_choices.json`: one leading U+FEFF dropped; any fault gives nothing.
std::optional<SavedChoices> parse_saved_choices(std::string_view bytes);
// `.cheats_enabled.tsv`: folder TAB title per line.
EnabledCheats parse_enabled_cheats(std::string_view text);

// The saved order's mod folders (each once), then the rest in listing order.
std::vector<std::string> effective_mod_order(const std::vector<std::string>& folders,
                                             const std::vector<std::string>& saved);

// A folder name that survives the engine's tab-separated files and the
// [mods] comma lists unchanged: UTF-8, no control character, no comma or
// double quote, no white space at its ends.
bool is_listable_mod_name(std::string_view name);

}  // namespace mods
