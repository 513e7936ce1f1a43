/*
 * Turns the mods folder and its saved state files into one ModsView, and the view into JSON.
 * scan_mods settles the mod order first, then visits the mods in that order, collecting layers,
 * patches and cheats and letting enabled mods claim the files and modules they change. Only after
 * the last mod are rebuilds and conflicts worked out, since both need the claims or patches of all
 * enabled mods. A mod's index in that order ties together the view's entries, the claims and the
 * sets of touched modules, so the order must not change during a scan.
 */
#include "mods/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/layout.h"
#include "core/text.h"
#include "ini/ini.h"
#include "mods/cheats.h"
#include "mods/mod_files.h"
#include "mods/patches.h"
#include "mods/rebuild.h"
#include "mods/text.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/tree.h"

namespace mods {

namespace {

// The saved [mods] lists of `vemo.ini`; nothing unless the file reads as UTF-8.
struct SavedLists {
  std::vector<std::string> order;
  std::set<std::string> disabled;
};
// A missing or unreadable file gives empty lists, which leaves no mod disabled.
SavedLists read_saved_lists(const fs::path& game) {
  SavedLists lists;
  auto bytes = read_whole_file(game / "vemo.ini");
  if (!bytes || !platform::is_valid_utf8(*bytes)) return lists;
  ini::IniDoc doc = ini::parse_ini(*bytes);
  if (auto order = ini::get_ini_value(doc, "mods", "order")) lists.order = split_list(*order);
  if (auto disabled = ini::get_ini_value(doc, "mods", "disabled"))
    for (std::string& item : split_list(*disabled)) lists.disabled.insert(std::move(item));
  return lists;
}

// Who claims a conflict key, by mod index in effective order; the first
// claimant lives inline so a key only one mod claims allocates nothing more.
struct Claim {
  std::uint32_t first = 0;
  std::vector<std::uint32_t> more;
};

// Relies on mods claiming in rising index order, so a look at the last claimant is enough to drop
// repeats. If mod 2 claims a key from two of its layers, the second claim finds `last` equal to 2
// and adds nothing.
void claim(std::map<std::string, Claim>& claims, std::string&& key, std::uint32_t mod) {
  auto [it, fresh] = claims.try_emplace(std::move(key), Claim{mod, {}});
  if (fresh) return;
  Claim& c = it->second;
  std::uint32_t last = c.more.empty() ? c.first : c.more.back();
  if (last != mod) c.more.push_back(mod);
}

}  // namespace

void to_json(ojson& j, const ModCaps& c) {
  j = ojson{{"romfs", c.romfs},
            {"archive", c.archive},
            {"code_patches", c.code_patches},
            {"unmatched_patches", c.unmatched_patches},
            {"cheats_mem", c.cheats_mem},
            {"cheats_code", c.cheats_code}};
}

void to_json(ojson& j, const CheatEntry& c) {
  j = ojson{{"title", c.title}, {"kind", c.kind}, {"enabled", c.enabled}, {"file", c.file}};
}

void to_json(ojson& j, const ModConflict& c) { j = ojson{{"path", c.path}, {"role", c.role}, {"peer", c.peer}}; }

void to_json(ojson& j, const PathConflict& c) {
  j = ojson{{"path", c.path}, {"winner", c.winner}, {"losers", c.losers}};
}

void to_json(ojson& j, const ModEntry& e) {
  j = ojson::object();
  j["folder"] = e.folder;
  j["enabled"] = e.enabled;
  j["rank"] = e.rank;
  // Absent values are written as null, so the key is present either way.
  j["meta"] = e.meta ? ojson(*e.meta) : ojson(nullptr);
  j["meta_error"] = e.meta_error ? ojson(*e.meta_error) : ojson(nullptr);
  j["version_mismatch"] = e.version_mismatch;
  j["caps"] = e.caps;
  j["pending_rebuild"] = e.pending_rebuild;
  j["options"] = e.options;
  j["cheats"] = e.cheats;
  j["conflict_count"] = e.conflict_count;
  j["conflicts"] = e.conflicts;
}

void to_json(ojson& j, const ModsView& v) {
  j = ojson{{"mods_dir", v.mods_dir},
            {"game_running", v.game_running},
            {"needs_rebuild", v.needs_rebuild},
            {"rebuild_modules", v.rebuild_modules},
            {"mods", v.mods},
            {"conflicts", v.conflicts}};
}

ojson serialize_mods_view(const ModsView& view) { return ojson(view); }

// A folder that cannot be opened gives two empty lists. An error midway ends the listing and keeps
// the names found so far.
ModFolders list_mod_folders(const fs::path& mods_dir) {
  ModFolders folders;
  std::error_code ec;
  fs::directory_iterator it(mods_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = platform::to_utf8(it->path().filename());
    if (name.starts_with(".")) continue;
    std::error_code type_ec;
    // This test follows links, so a link to a folder counts as a mod folder.
    if (!it->is_directory(type_ec)) continue;
    if (is_listable_mod_name(name))
      folders.names.push_back(std::move(name));
    else
      folders.left_out.push_back(platform::utf8_lossy(name));
  }
  std::stable_sort(folders.names.begin(), folders.names.end(),
                   [](const std::string& a, const std::string& b) { return less_ignore_ascii_case(a, b); });
  std::sort(folders.left_out.begin(), folders.left_out.end());
  return folders;
}

namespace {
// Calls `key` with the conflict key of every file below the layer folder.
// Links to folders inside the layer are not followed (a link to a file
// is a file), and each folder is entered once per call, so no link or
// loop makes the walk endless.
void walk_layer(const fs::path& layer, const std::function<void(std::string&&)>& key) {
  std::set<platform::FileId> entered;
  auto first = platform::file_id(layer);
  if (!first) return;
  entered.insert(*first);
  // Folders still to read, with their path relative to the layer ("" or ending in "/").
  std::vector<std::pair<fs::path, std::string>> pending{{layer, ""}};
  while (!pending.empty()) {
    // Moved into locals before pop_back destroys the element; the emplace_back further down may
    // also reallocate the vector while `prefix` is in use.
    auto [dir, prefix] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // The entry's own name: the system's separator may not be a slash.
      const std::string name = platform::to_utf8(it->path().filename());
      // Skipping a folder here leaves out everything below it too.
      if (name.empty() || name.front() == '.') continue;
      std::error_code type_ec;
      // Looks at the entry itself and not at a link's target; otherwise a linked folder would pass
      // for a real one and be entered.
      fs::file_status own = it->symlink_status(type_ec);
      if (type_ec) continue;
      bool file = fs::is_regular_file(own);
      if (fs::is_symlink(own)) {
        // A link to a file gives its key; a link to a folder is not entered.
        file = it->is_regular_file(type_ec);
      } else if (fs::is_directory(own)) {
        auto id = platform::file_id(it->path());
        // insert reports false for a folder already entered, which is then not queued again. Below
        // prefix "a/", folder "b" is queued with prefix "a/b/".
        if (id && entered.insert(*id).second) pending.emplace_back(it->path(), prefix + name + "/");
        continue;
      }
      if (!file) continue;
      std::string text = platform::is_valid_utf8(name) && platform::is_valid_utf8(prefix)
                             ? prefix + name
                             : platform::utf8_lossy(prefix + name);
      // Paths that differ only in ASCII case or in the kind of slash must meet in one key:
      // "Data\Foo.BIN" becomes "data/foo.bin". Letters outside ASCII keep their case.
      for (char& c : text) {
        if (c == '\\')
          c = '/';
        else if (c >= 'A' && c <= 'Z')
          c = static_cast<char>(c + 32);
      }
      if (!text.empty()) key(std::move(text));
    }
  }
}
}  // namespace

std::set<std::string> layer_file_set(const fs::path& layer) {
  std::set<std::string> keys;
  walk_layer(layer, [&](std::string&& k) { keys.insert(std::move(k)); });
  return keys;
}

// Returns at most one base layer, followed by the folders of the chosen options. The title paths
// are tried before those under atmosphere/contents, and the first that exists wins.
std::vector<fs::path> mod_layers(const fs::path& mod, const std::vector<ModOption>& options) {
  std::vector<fs::path> layers;
  const auto titled = title_paths(mod, "romfs");
  std::vector<fs::path> bases(titled.begin(), titled.end());
  {
    // Entries of atmosphere/contents in name order.
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(mod / "atmosphere" / "contents", ec), end;
    // Paths are added without a check; the is_dir test below drops entries that have no romfs
    // folder.
    for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path() / "romfs");
    std::sort(entries.begin(), entries.end());
    bases.insert(bases.end(), entries.begin(), entries.end());
  }
  for (const fs::path& base : bases) {
    if (is_dir(base)) {
      layers.push_back(base);
      break;
    }
  }
  for (const std::string& rel : chosen_layer_paths(options)) {
    fs::path layer = mod / rel;
    if (is_dir(layer)) layers.push_back(std::move(layer));
  }
  return layers;
}

namespace {
// A layer holds archive data: a folder `ard` or named "*.ard", or a file `append.bin`.
bool layer_has_archive(const fs::path& layer) {
  std::error_code ec;
  fs::directory_iterator it(layer, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = platform::ascii_lower(platform::to_utf8(it->path().filename()));
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      auto dot = name.rfind('.');
      // A name needs something before the dot: "x.ard" counts, while ".ard" does not.
      if (name == "ard" || (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "ard")) return true;
    } else if (name == "append.bin" && it->is_regular_file(type_ec)) {
      return true;
    }
  }
  return false;
}
}  // namespace

// Control characters are written as escapes, so a newline in a folder name shows as \x0a and the
// report stays on one line.
void report_left_out(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::string line = "mods: left out folders whose names the mod lists cannot hold:";
  for (const std::string& name : names) {
    std::string shown;
    for (char c : name) {
      // With a signed char, bytes of 0x80 and above would be negative, fall below 0x20 and be
      // escaped, which would garble UTF-8 names.
      auto b = static_cast<unsigned char>(c);
      shown += b < 0x20 || b == 0x7F ? fmt::format("\\x{:02x}", b) : std::string(1, c);
    }
    line += " \"" + shown + "\"";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Works in two passes: the first builds an entry for each mod and gathers claims, the second adds
// conflicts and rebuild flags to those entries. State files that cannot be read count as no saved
// choice, so the scan goes on without them.
ModsView scan_mods(const fs::path& game, const ModuleIds& ids, bool game_running, const LeftOutSink& left_out) {
  const fs::path mods_dir = game / "mods";
  ModsView view;
  view.mods_dir = core::display_path(mods_dir);
  view.game_running = game_running;

  ModFolders folders = list_mod_folders(mods_dir);
  if (left_out && !folders.left_out.empty()) left_out(folders.left_out);
  SavedLists saved = read_saved_lists(game);
  std::vector<std::string> order = effective_mod_order(folders.names, saved.order);

  std::optional<SavedChoices> choices;
  if (auto bytes = read_whole_file(mods_dir / ".mod_choices.json")) choices = parse_saved_choices(*bytes);
  EnabledCheats cheats;
  // Read as text: a file that is not UTF-8 is unreadable and enables nothing,
  // as the other state files.
  if (auto bytes = read_whole_file(mods_dir / ".cheats_enabled.tsv"); bytes && platform::is_valid_utf8(*bytes))
    cheats = parse_enabled_cheats(*bytes);

  // Being a sorted map, it also puts the view's conflicts in key order.
  std::map<std::string, Claim> claims;
  std::vector<std::vector<ModulePatch>> enabled_pairs;
  // Filled for disabled mods as well, so its indexes stay in step with view.mods.
  std::vector<std::set<std::string>> touched(order.size());
  // Declared outside the loop because it stands in by reference for mods that have no enabled
  // cheats on record.
  const std::set<std::string> no_titles;

  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& folder = order[i];
    const fs::path mod = mods_dir / folder;
    ModEntry entry;
    entry.folder = folder;
    // Ranks start at 1 while indexes start at 0.
    entry.rank = i + 1;
    entry.enabled = !saved.disabled.contains(folder);

    // Points into `choices`, and stays null when the file was not read or does not name this mod.
    const Choices* mine = nullptr;
    if (choices)
      if (auto it = choices->find(folder); it != choices->end()) mine = &it->second;
    ModJson described = read_mod_json(mod, mine);
    entry.meta = std::move(described.meta);
    entry.meta_error = std::move(described.meta_error);
    entry.version_mismatch = described.version_mismatch;
    entry.options = std::move(described.options);

    // Needs entry.options to be set already, since the chosen options add layers of their own.
    std::vector<fs::path> layers = mod_layers(mod, entry.options);
    entry.caps.romfs = !layers.empty();
    entry.caps.archive = std::any_of(layers.begin(), layers.end(), layer_has_archive);

    std::vector<ModulePatch> pairs;
    for (CodePatch& patch : collect_code_patches(mod, folder)) {
      if (auto module = match_module(patch.build_id, ids)) {
        ++entry.caps.code_patches;
        pairs.push_back({std::move(*module), std::move(patch)});
      } else {
        // An unmatched patch is only counted: it enters no pair and so causes neither a conflict
        // nor a rebuild.
        ++entry.caps.unmatched_patches;
      }
    }
    auto titles = cheats.find(folder);
    ModCheats found = collect_cheats(mod, folder, ids, titles == cheats.end() ? no_titles : titles->second);
    // Patches from cheats come after the mod's patch files; this order goes into main's hash, so
    // moving the line would make recorded hashes differ.
    for (CodePatch& patch : found.main_patches) pairs.push_back({"main", std::move(patch)});
    for (Cheat& cheat : found.cheats) {
      ++(cheat.kind == "code" ? entry.caps.cheats_code : entry.caps.cheats_mem);
      entry.cheats.push_back({std::move(cheat.title), std::move(cheat.kind), cheat.enabled, std::move(cheat.file)});
    }
    // Must run before `pairs` is moved away below.
    for (const ModulePatch& pair : pairs) touched[i].insert(pair.module);

    // Disabled mods are still listed with their caps and cheats, but they claim nothing and add no
    // patches to the rebuild check.
    if (entry.enabled) {
      auto index = static_cast<std::uint32_t>(i);
      for (const fs::path& layer : layers)
        walk_layer(layer, [&](std::string&& key) { claim(claims, std::move(key), index); });
      // Two mods that patch the same module conflict over a key such as "exefs/main", even if
      // their patches change different places.
      for (const std::string& module : touched[i]) claim(claims, "exefs/" + module, index);
      // The lists go in by rank, the order that rebuild_modules expects.
      enabled_pairs.push_back(std::move(pairs));
    }
    view.mods.push_back(std::move(entry));
  }

  view.rebuild_modules = find_rebuild_modules(game, ids, enabled_pairs);
  view.needs_rebuild = !view.rebuild_modules.empty();

  for (auto& [key, c] : claims) {
    // A key with a single claimant is no conflict.
    if (c.more.empty()) continue;
    PathConflict conflict{key, order[c.first], {}};
    // Mods claimed in rank order, so the first claimant is the best ranked and wins. If mods 0, 2
    // and 5 share a key, mod 0 gets two "wins" entries and mods 2 and 5 one "loses" entry each,
    // both naming mod 0.
    ModEntry& winner = view.mods[c.first];
    for (std::uint32_t loser : c.more) {
      conflict.losers.push_back(order[loser]);
      // The limit holds for each mod's own list; the conflict added to the view keeps all its
      // losers.
      if (winner.conflicts.size() < MAX_MOD_CONFLICTS) winner.conflicts.push_back({key, "wins", order[loser]});
      ModEntry& lost = view.mods[loser];
      if (lost.conflicts.size() < MAX_MOD_CONFLICTS) lost.conflicts.push_back({key, "loses", order[c.first]});
    }
    view.conflicts.push_back(std::move(conflict));
  }

  const std::set<std::string> rebuild(view.rebuild_modules.begin(), view.rebuild_modules.end());
  for (std::size_t i = 0; i < view.mods.size(); ++i) {
    ModEntry& entry = view.mods[i];
    entry.conflict_count = entry.conflicts.size();
    // Only enabled mods are flagged. After a mod is switched off, its module may need a rebuild,
    // but the flag then falls on the enabled mods that touch that module, if there are any.
    entry.pending_rebuild = entry.enabled && std::any_of(touched[i].begin(), touched[i].end(),
                                                         [&](const std::string& m) { return rebuild.contains(m); });
  }
  return view;
}

}  // namespace mods
