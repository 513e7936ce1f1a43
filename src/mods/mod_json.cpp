/*
 * Turns the text of mod.json and of the launcher's own state files into plain values, and writes
 * the metadata and options back out as JSON. Parsing a mod merges each declared option with the
 * player's saved choice, so an option comes out with its final value and the folder path that goes
 * with it. The chosen paths are later picked from those options, with unsafe ones left out. A
 * broken mod.json becomes an error text in the result, while broken saved choices give nothing at
 * all.
 */
#include "mods/mod_json.h"

#include <algorithm>

#include "core/json_text.h"
#include "mods/mod_files.h"
#include "mods/text.h"
#include "platform/text.h"

namespace mods {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view GAME_VERSION = "3.0.1";

// One leading U+FEFF off. The JSON reader skips one more by itself, so a
// second one is moved off the start, where the reader refuses it.
std::string json_body(std::string_view text) {
  if (text.starts_with(BOM)) text.remove_prefix(BOM.size());
  return text.starts_with(BOM) ? " " + std::string(text) : std::string(text);
}

// A missing member and one that is an object, array or null look the same to the caller. A number
// is accepted, so a version written as 2 reads as "2".
std::string text_or_empty(const nlohmann::json& object, std::string_view member) {
  auto it = object.find(member);
  if (it == object.end()) return {};
  return json_scalar_text(*it).value_or("");
}

std::string trimmed(std::string_view text) { return std::string(platform::trim_white_space(text)); }

ModOption read_option(const std::string& key, const nlohmann::json& o, const Choices* choices) {
  ModOption option;
  option.key = key;
  option.label = text_or_empty(o, "label");
  if (option.label.empty()) option.label = key;
  option.hint = text_or_empty(o, "hint");
  std::string type = platform::ascii_lower(text_or_empty(o, "type"));
  // Without a type, the presence of "values" decides. An unknown type such as "switch" becomes a
  // select even when it has no values.
  option.kind = type == "toggle" || (type.empty() && !o.contains("values")) ? "toggle" : "select";

  // Points into the caller's choices and stays null when the player has saved nothing for this
  // key.
  const nlohmann::json* saved = nullptr;
  if (choices && choices->is_object())
    if (auto it = choices->find(key); it != choices->end()) saved = &*it;

  if (option.kind == "toggle") {
    bool on = false;
    if (auto d = o.find("default"); d != o.end() && d->is_boolean()) on = d->get<bool>();
    if (saved && saved->is_boolean()) {
      on = saved->get<bool>();
    } else if (saved) {
      // A saved 1, "1" or "true" switches the option on and other scalars switch it off, "True"
      // included. A saved null, array or object leaves the default in force.
      if (auto text = json_scalar_text(*saved)) on = *text == "1" || *text == "true";
    }
    option.value = on ? "true" : "false";
    // The path is kept even when the toggle is off; whether it is used is decided in
    // chosen_layer_paths.
    option.path = trimmed(text_or_empty(o, "path"));
  } else {
    if (auto values = o.find("values"); values != o.end() && values->is_object()) {
      // This JSON type keeps its members sorted by key, so the choices come in key order and not
      // in file order: "10" stands before "2".
      for (const auto& [id, v] : values->items()) {
        OptionChoice choice{id, id, {}};
        if (v.is_object()) {
          if (std::string label = text_or_empty(v, "label"); !label.empty()) choice.label = label;
          choice.path = trimmed(text_or_empty(v, "path"));
        } else {
          choice.path = trimmed(json_scalar_text(v).value_or(""));
        }
        option.choices.push_back(std::move(choice));
      }
    }
    // The saved value comes first, then the mod's default, then the first choice. A saved value
    // that is not a scalar counts as not saved.
    std::optional<std::string> value;
    if (saved) value = json_scalar_text(*saved);
    if (!value)
      if (auto d = o.find("default"); d != o.end()) value = json_scalar_text(*d);
    if (!value && !option.choices.empty()) value = option.choices.front().id;
    option.value = value.value_or("");
    if (!option.choices.empty()) {
      auto chosen = std::find_if(option.choices.begin(), option.choices.end(),
                                 [&](const OptionChoice& c) { return c.id == option.value; });
      // A value that names no choice falls back to the first one, not to the default, so value and
      // path belong together. If "blue" is saved but the mod now offers "green" and "red", the
      // result is "green" with its path.
      if (chosen == option.choices.end()) chosen = option.choices.begin();
      option.value = chosen->id;
      option.path = chosen->path;
    }
  }
  // An unsafe path is flagged and kept so that it can be shown. An empty path means no layer and
  // is not flagged.
  option.unsafe_path = !option.path.empty() && !is_safe_rel_path(option.path);
  return option;
}

}  // namespace

// The JSON library finds these overloads by argument type, and the one for options relies on the
// one for choices. The ordered type writes the members in the order given here.
void to_json(ojson& j, const ModMeta& m) {
  j = ojson{
      {"name", m.name}, {"version", m.version}, {"game", m.game}, {"author", m.author}, {"description", m.description}};
}

void to_json(ojson& j, const OptionChoice& c) { j = ojson{{"id", c.id}, {"label", c.label}, {"path", c.path}}; }

void to_json(ojson& j, const ModOption& o) {
  j = ojson{{"key", o.key},     {"label", o.label}, {"hint", o.hint},       {"kind", o.kind},
            {"value", o.value}, {"path", o.path},   {"choices", o.choices}, {"unsafe_path", o.unsafe_path}};
}

std::optional<std::string> json_scalar_text(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

std::string json_field_text(const nlohmann::json& object, std::string_view member) {
  return trimmed(text_or_empty(object, member));
}

// Both separators are accepted on every platform. "skins\blue" and "a//b/./c" pass; "/a", "./a",
// "a/../b" and "C:a" do not.
bool is_safe_rel_path(std::string_view text) {
  text = platform::trim_white_space(text);
  if (text.empty() || text.front() == '/' || text.front() == '\\') return false;
  if (text.find_first_of(":\t\n\r") != std::string_view::npos) return false;
  std::size_t components = 0;
  bool first = true;
  while (true) {
    auto sep = text.find_first_of("/\\");
    // Without a further separator the position is npos, and the part is the whole rest of the
    // text.
    std::string_view part = text.substr(0, sep);
    // "." vanishes inside a path but not at its start ("./a").
    if (part == "." && first) return false;
    if (!part.empty() && part != ".") {
      // One test covers both ".." and hidden names.
      if (part.front() == '.') return false;
      ++components;
    }
    first = false;
    if (sep == std::string_view::npos) break;
    text.remove_prefix(sep + 1);
  }
  return components > 0;
}

std::vector<std::string> chosen_layer_paths(const std::vector<ModOption>& options) {
  std::vector<std::string> paths;
  for (const ModOption& option : options) {
    const bool chosen = option.kind == "select" || (option.kind == "toggle" && option.value == "true");
    // The path is tested again instead of relying on the flag, so the rule also holds for options
    // that were not built by read_option.
    if (!chosen || option.path.empty() || !is_safe_rel_path(option.path)) continue;
    std::string path = option.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    paths.push_back(std::move(path));
  }
  return paths;
}

bool game_version_mismatch(std::string_view game) {
  std::string claim = platform::ascii_lower(platform::trim_white_space(game));
  // The claim must match exactly apart from case and outer white space: "3.0" and "v3.0.1" are
  // both mismatches.
  return !(claim.empty() || claim == "*" || claim == GAME_VERSION || claim == "any");
}

// The result holds either metadata or an error, not both, and after an error the option list is
// empty. An option that is not an object is skipped without an error.
ModJson parse_mod_json(std::string_view text, const Choices* choices) {
  ModJson out;
  auto read = core::read_json(json_body(text));
  if (!read) {
    out.meta_error = "Invalid mod.json: " + read.error();
    return out;
  }
  const nlohmann::json& doc = *read;
  if (!doc.is_object()) {
    out.meta_error = "mod.json must be a JSON object";
    return out;
  }
  // Missing fields become empty texts, so "{}" is valid metadata, and its empty game claim is no
  // mismatch.
  out.meta = ModMeta{json_field_text(doc, "name"), json_field_text(doc, "version"), json_field_text(doc, "game"),
                     json_field_text(doc, "author"), json_field_text(doc, "description")};
  out.version_mismatch = game_version_mismatch(out.meta->game);
  if (auto options = doc.find("options"); options != doc.end() && options->is_object())
    for (const auto& [key, o] : options->items())
      if (o.is_object()) out.options.push_back(read_option(key, o, choices));
  return out;
}

ModJson read_mod_json(const fs::path& mod, const Choices* choices) {
  const fs::path file = mod / "mod.json";
  std::error_code ec;
  // With no file, neither metadata nor error is set, which is how a caller tells a mod without a
  // description from one with a broken one.
  if (!fs::is_regular_file(file, ec)) return {};
  auto bytes = read_whole_file(file);
  // Text that is not UTF-8 is turned into a read error here, so it takes the same way out as a
  // failed read.
  if (bytes && !platform::is_valid_utf8(*bytes)) bytes = std::unexpected("stream did not contain valid UTF-8");
  if (!bytes) {
    ModJson out;
    out.meta_error = "Cannot read mod.json: " + bytes.error();
    return out;
  }
  return parse_mod_json(*bytes, choices);
}

std::optional<SavedChoices> parse_saved_choices(std::string_view bytes) {
  if (!platform::is_valid_utf8(bytes)) return std::nullopt;
  auto doc = core::read_json(json_body(bytes));
  if (!doc || !doc->is_object()) return std::nullopt;
  SavedChoices saved;
  for (auto& [folder, choices] : doc->items()) {
    // One folder with a wrong value discards the whole file, so a caller never gets part of the
    // choices.
    if (!choices.is_object()) return std::nullopt;
    saved[folder] = std::move(choices);
  }
  return saved;
}

EnabledCheats parse_enabled_cheats(std::string_view text) {
  EnabledCheats enabled;
  for_each_line(text, [&](std::string_view line) {
    if (line.empty() || line.starts_with("#")) return true;
    // The first tab splits the line, so further tabs belong to the title. Lines without a tab, or
    // with either side blank, are passed over.
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) return true;
    std::string_view folder = platform::trim_white_space(line.substr(0, tab));
    std::string_view title = platform::trim_white_space(line.substr(tab + 1));
    if (!folder.empty() && !title.empty()) enabled[std::string(folder)].emplace(title);
    return true;
  });
  return enabled;
}

std::vector<std::string> effective_mod_order(const std::vector<std::string>& folders,
                                             const std::vector<std::string>& saved) {
  // Both sets hold views into the caller's lists, which therefore must not change during the call.
  std::set<std::string_view> present(folders.begin(), folders.end());
  std::set<std::string_view> placed;
  std::vector<std::string> order;
  // Saved names that are gone or repeated are dropped. With folders a, b, c and saved c, x, a, c,
  // the order is c, a, b.
  for (const std::string& item : saved)
    if (present.contains(item) && placed.insert(item).second) order.push_back(item);
  for (const std::string& folder : folders)
    if (placed.insert(folder).second) order.push_back(folder);
  return order;
}

bool is_listable_mod_name(std::string_view name) {
  if (!platform::is_valid_utf8(name)) return false;
  for (char c : name) {
    // Where char is signed, the bytes of non-ASCII letters are negative and would pass for control
    // characters without this cast.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == ',' || c == '"') return false;
  }
  // An empty name passes here, so the install check tests for that itself.
  return platform::trim_white_space(name) == name;
}

}  // namespace mods
