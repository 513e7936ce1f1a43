/*
 * Finds usable game files in a folder the player names and explains what is wrong when there are
 * none. The folder itself, its updates and its base each become a candidate with a list of named
 * checks, and the first candidate that passes them all is chosen. Checking, saving and loading for
 * a build all go through analyse_dump_folder, so they agree on what is usable. The supported
 * builds are read from the repository again for each of these calls. The JSON functions at the end
 * pass the same findings on.
 */
#include "setup/dump.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "core/layout.h"
#include "core/text.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "setup/modules.h"

namespace setup {

namespace {

constexpr const char* NO_FOLDER = "No folder chosen yet.";
constexpr const char* NOT_A_FOLDER = "That folder does not exist or cannot be read.";
constexpr const char* NO_CANDIDATE =
    "This folder has no exefs/ folder, and no base/ or updates/ folder holding one. Pick the folder of your dump that "
    "contains exefs/ and romfs/.";
constexpr const char* WRONG_VERSION =
    "These game files are a different version from the one this recomp supports. Dump the supported update.";
constexpr const char* NOT_USABLE =
    "No usable game files found. The folder needs exefs/ (main, sdk, subsdk0, subsdk1, subsdk2, rtld, decrypted) and "
    "romfs/.";

using core::is_file;

// Existence tests follow links; an error counts as "no".
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Sub-folders of `dir` (links followed; unreadable entries skipped), sorted
// by name so that the answer does not depend on the listing order.
std::vector<fs::path> sub_folders(const fs::path& dir) {
  // A folder that cannot be opened gives an empty list, and an error while listing ends it with
  // what was found so far.
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // An error code of its own, so that one unreadable entry is skipped and does not end the loop.
    std::error_code type_ec;
    if (it->is_directory(type_ec)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

// For display and comparison only: bytes that are not UTF-8 are replaced, so the result may not
// lead back to the folder.
std::string name_text(const fs::path& p) { return platform::utf8_lossy(platform::to_utf8(p.filename())); }

bool all_of_chars(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts digits with at most one leading plus: "+12" gives 12, "++1" and "1.2" give nothing. A
// number too large for 64 bits also gives nothing, and such a name is then ordered as text.
std::optional<std::uint64_t> parse_update_number(std::string_view name) {
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty() || !all_of_chars(name, is_digit)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

// Two layouts count: romfs directly in the folder, or one level down in a folder named with digits
// only, such as "0/romfs".
bool dlc_usable(const fs::path& dir) {
  if (is_dir(dir / "romfs")) return true;
  for (const auto& sub : sub_folders(dir)) {
    const std::string name = platform::to_utf8(sub.filename());
    if (!name.empty() && all_of_chars(name, is_digit) && is_dir(sub / "romfs")) return true;
  }
  return false;
}

std::vector<std::string> scan_dlc(const fs::path& dlc) {
  std::vector<std::string> ids;
  for (const auto& dir : sub_folders(dlc)) {
    std::string name = name_text(dir);
    // Only names of exactly 16 hex digits are taken as ids; other folders are passed over
    // silently.
    if (name.size() != 16 || !all_of_chars(name, platform::is_hex_digit)) continue;
    if (dlc_usable(dir)) ids.push_back(platform::ascii_upper(name));
  }
  // Sorted after the change to upper case, so the case used on disk does not affect the order.
  std::stable_sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

namespace {
// Where the first white-space character of `text` starts (any Unicode white
// space, as the line is trimmed by), or npos. No white-space character starts
// with a UTF-8 continuation byte, so a byte-wise search finds only whole ones.
std::size_t find_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (platform::white_space_at_start(text.substr(i))) return i;
  return std::string_view::npos;
}
}  // namespace

// Each line holds an id of 40 hex digits and optionally a label of one word; a '#' starts a
// comment. Lines that do not fit are skipped without an error. Ids are stored in upper case
// because check_dump_candidate compares them as text with the output of hex_upper.
std::vector<SupportedBuild> parse_supported_builds(std::string_view text) {
  std::vector<SupportedBuild> builds;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The rest is cut off before the line is examined, so a skipped line still moves the loop
    // forward.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    line = core::trim_setting(line.substr(0, line.find('#')));
    std::vector<std::string_view> words;
    // The line is trimmed before each round, so a word is never empty. Anything after the second
    // word is ignored.
    while (!line.empty() && words.size() < 2) {
      auto gap = find_white_space(line);
      words.push_back(line.substr(0, gap));
      line = gap == std::string_view::npos ? std::string_view{} : core::trim_setting(line.substr(gap));
    }
    if (words.empty() || words[0].size() != 40 || !all_of_chars(words[0], platform::is_hex_digit)) continue;
    builds.push_back({platform::ascii_upper(words[0]), words.size() > 1 ? std::string(words[1]) : std::string()});
  }
  return builds;
}

std::vector<SupportedBuild> read_supported_builds(const fs::path& repo) {
  auto text = platform::read_file(repo / "qm4" / "supported_builds.txt");
  // A list that is absent, unreadable or not UTF-8 counts as empty, and then no version check is
  // made.
  if (!text || !platform::is_valid_utf8(*text)) return {};
  return parse_supported_builds(*text);
}

// Newest first: numbers go before other names and are compared by value, so "10" comes before "9",
// which a text comparison would reverse. Names without a number follow in descending text order.
// "+2" and "2" are equal here, and the stable sort keeps them as they were.
bool update_before(std::string_view a, std::string_view b) {
  auto na = parse_update_number(a);
  auto nb = parse_update_number(b);
  if (na && nb) return *na > *nb;
  if (na || nb) return na.has_value();
  return b < a;
}

// Failed checks stay in the list beside the passed ones, so the caller can show exactly what is
// missing.
DumpCandidate check_dump_candidate(std::string kind, std::string version, const fs::path& folder,
                                   const std::vector<SupportedBuild>& builds) {
  DumpCandidate c{std::move(kind), std::move(version), folder, folder / "exefs", folder / "romfs", false, {}};
  for (std::string_view module : MODULE_NAMES)
    c.checks.push_back({fmt::format("exefs/{}", module), is_file(c.exefs / module)});
  c.checks.push_back({"romfs/", is_dir(c.romfs)});
  // The first check belongs to the first entry of MODULE_NAMES. The lines below read "main", so
  // that entry must stay in front.
  if (c.checks[0].ok) {
    auto head = read_module_head(c.exefs / "main", SUPPORTED_ID_BYTES);
    bool decrypted = head && holds_module_id(*head, SUPPORTED_ID_BYTES);
    c.checks.push_back({"exefs/main is decrypted", decrypted});
    // Without a decrypted main or a list of builds there is no version entry at all, and a check
    // that was not added cannot fail the candidate.
    if (decrypted && !builds.empty()) {
      std::string id = platform::hex_upper(module_id_bytes(*head, SUPPORTED_ID_BYTES));
      std::vector<std::string_view> labels;
      bool supported = false;
      for (const auto& b : builds) {
        // The labels of all builds are gathered even after a match, since the check's text names
        // every supported version.
        labels.push_back(b.label);
        supported = supported || b.id == id;
      }
      // analyse_dump_folder recognises this check by the start of its label, so the wording must
      // change in both places.
      c.checks.push_back({fmt::format("supported version ({})", fmt::join(labels, " or ")), supported});
    }
  }
  c.ok = std::all_of(c.checks.begin(), c.checks.end(), [](const CandidateCheck& k) { return k.ok; });
  return c;
}

// Problems are reported in the result's errors, never thrown away: text that is no path, no text,
// no such folder and no candidate each end the search early. The order in which candidates are
// added is the order of preference: the folder itself, then updates from newest to oldest, then
// base.
DumpCheck analyse_dump_folder(std::string_view folder_text, const std::vector<SupportedBuild>& builds) {
  DumpCheck check;
  std::string_view trimmed = core::trim_setting(folder_text);
  auto folder = platform::path_from_text(trimmed);
  if (!folder) {
    check.errors.push_back(folder.error());
    return check;
  }
  check.folder = *folder;
  // Empty text is ruled out first so that it gets its own message below.
  check.exists = !trimmed.empty() && is_dir(check.folder);
  if (trimmed.empty()) {
    check.errors.push_back(NO_FOLDER);
    return check;
  }
  if (!check.exists) {
    check.errors.push_back(NOT_A_FOLDER);
    return check;
  }
  const fs::path& d = check.folder;
  if (is_dir(d / "exefs")) check.candidates.push_back(check_dump_candidate("folder", "", d, builds));
  if (is_dir(d / "updates")) {
    // Ordered by the names' text; the native name stays the folder used.
    std::vector<std::pair<std::string, fs::path>> updates;
    // name_text has finished reading the path by the time emplace_back takes it over, so the move
    // in the same call does no harm.
    for (auto& dir : sub_folders(d / "updates")) updates.emplace_back(name_text(dir), std::move(dir));
    std::stable_sort(updates.begin(), updates.end(),
                     [](const auto& a, const auto& b) { return update_before(a.first, b.first); });
    for (const auto& [name, dir] : updates)
      check.candidates.push_back(check_dump_candidate("update", name, dir, builds));
  }
  if (is_dir(d / "base")) check.candidates.push_back(check_dump_candidate("base", "", d / "base", builds));
  if (check.candidates.empty()) {
    check.errors.push_back(NO_CANDIDATE);
    return check;
  }
  // Later candidates stay listed with their checks, but do not replace the first good one.
  for (const auto& c : check.candidates) {
    if (c.ok) {
      check.chosen = c;
      break;
    }
  }
  // Looked for beside the candidates, in the chosen folder itself, whichever candidate won. The
  // folder is only set when it holds at least one usable id.
  check.dlc = scan_dlc(d / "dlc");
  if (!check.dlc.empty()) check.dlc_dir = d / "dlc";
  if (!check.chosen) {
    // One failed version check in any candidate is enough for this message. That check exists only
    // where main was decrypted, so files were found there and were just another version.
    bool wrong_version = std::any_of(check.candidates.begin(), check.candidates.end(), [](const DumpCandidate& c) {
      return std::any_of(c.checks.begin(), c.checks.end(),
                         [](const CandidateCheck& k) { return !k.ok && k.label.starts_with("supported version"); });
    });
    check.errors.push_back(wrong_version ? WRONG_VERSION : NOT_USABLE);
  }
  return check;
}

using core::display_path;

Result<DumpCheck> validate_dump(const core::Layout& layout, const fs::path& folder) {
  const std::string folder_text = platform::to_utf8(folder);
  // Text that cannot become a path is answered as an error here; other problems come back inside
  // the DumpCheck.
  if (auto checked = platform::path_from_text(folder_text); !checked) return std::unexpected(checked.error());
  return analyse_dump_folder(folder_text, read_supported_builds(layout.repo));
}

Result<DumpCheck> save_dump(const core::Places& places, const core::Layout& layout, const fs::path& folder) {
  auto check = validate_dump(layout, folder);
  if (!check) return check;
  // Nothing is written unless a candidate was chosen, so a bad folder leaves the earlier setting
  // in place.
  if (!check->chosen) return fail("{}", fmt::join(check->errors, " "));
  // The folder is stored as the player typed it, only trimmed: on this
  // system a backslash belongs to the name and must stay.
  core::Config config = layout.config;
  config.dump_dir = std::string(core::trim_setting(platform::to_utf8(folder)));
  if (auto saved = core::save_config(places, config); !saved) return std::unexpected(saved.error());
  return check;
}

// The saved folder is examined afresh on each call, so files removed or changed since it was saved
// are noticed before they are used.
Result<BuildContext> load_build_context(const core::Layout& layout) {
  const core::Config& config = layout.config;
  DumpCheck check = analyse_dump_folder(config.dump_dir, read_supported_builds(layout.repo));
  if (!check.chosen) {
    // A setting that was never made gets a plain request instead of a message about an empty path.
    if (!core::setting_is_set(config.dump_dir)) return fail("Choose your game files first.");
    return fail("The game files at {} are not usable: {}", config.dump_dir, fmt::join(check.errors, " "));
  }
  return BuildContext{layout, check.chosen->exefs, check.chosen->romfs, check.dlc_dir};
}

void to_json(nlohmann::ordered_json& j, const CandidateCheck& c) {
  j = nlohmann::ordered_json{{"label", c.label}, {"ok", c.ok}};
}

void to_json(nlohmann::ordered_json& j, const DumpCandidate& c) {
  j = nlohmann::ordered_json{{"kind", c.kind},
                             {"version", c.version},
                             {"path", display_path(c.path)},
                             {"exefs", display_path(c.exefs)},
                             {"romfs", display_path(c.romfs)},
                             {"ok", c.ok},
                             {"checks", c.checks}};
}

// The two optional values start as null and are replaced below when present, so their keys are in
// the output either way.
void to_json(nlohmann::ordered_json& j, const DumpCheck& c) {
  j = nlohmann::ordered_json{{"path", display_path(c.folder)},
                             {"exists", c.exists},
                             {"errors", c.errors},
                             {"candidates", c.candidates},
                             {"chosen", nullptr},
                             {"dlc_dir", nullptr},
                             {"dlc", c.dlc}};
  if (c.chosen) j["chosen"] = *c.chosen;
  if (c.dlc_dir) j["dlc_dir"] = display_path(*c.dlc_dir);
}

}  // namespace setup
