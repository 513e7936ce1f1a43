/*
 * Works out where a command operates and derives the other folders and files from that.
 * resolve_layout checks the folder settings, tells a release from a checkout by the bundled
 * interpreter, then finds the repository and last the game folder, which may depend on it. The
 * resulting Layout feeds the path functions, which branch on release() where the two kinds of
 * install differ. The containment helpers compare resolved paths, so that a folder about to be
 * cleared can be tested against those that must survive.
 */
#include "core/layout.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"

namespace core {

fs::path launcher_dir() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return ".";
  return exe->parent_path();
}

std::optional<fs::path> release_tools_dir(const fs::path& launcher) {
  fs::path tools = launcher / "tools";
  std::error_code ec;
  if (fs::is_regular_file(tools / "python" / "python.exe", ec)) return tools;
  return std::nullopt;
}

namespace {

// A set folder setting as a path, through the one conversion from text. The
// settings file and the commands refuse a folder setting holding a NUL, so a
// record here never has one; should one arrive anyway, the setting counts as
// unset rather than naming the shorter path the system would read.
std::optional<fs::path> setting_path(std::string_view text) {
  if (!setting_is_set(text)) return std::nullopt;
  auto path = platform::path_from_text(trim_setting(text));
  if (!path) return std::nullopt;
  return *path;
}

std::optional<fs::path> find_repo_dir(const fs::path& launcher, bool release, std::string_view repo_dir) {
  // A release has no checkout to find, so its own folder stands in for the repository, without the
  // marker test and whatever `repo_dir` says.
  if (release) return launcher;
  if (auto dir = setting_path(repo_dir)) {
    // A set folder that fails the test ends the lookup; searching on could silently pick a
    // different checkout from the one named in Settings.
    if (is_repo_root(*dir)) return dir;
    return std::nullopt;
  }
  fs::path dir = launcher;
  // Eight rounds cover the launcher folder and seven ancestors: from /r/a/b, the folders tested
  // are /r/a/b, /r/a, /r and /.
  for (int i = 0; i < 8; ++i) {
    if (is_repo_root(dir)) return dir;
    // The root is its own parent, and a relative path such as "." runs out of parents; either one
    // ends the climb early.
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

fs::path resolve_game_dir(const fs::path& launcher, bool release, std::string_view game_dir, const fs::path& repo) {
  if (auto dir = setting_path(game_dir)) return *dir;
  if (release) return launcher;
  return repo / "work" / "play";
}

}  // namespace

bool is_valid_utf8(std::string_view s) { return platform::is_valid_utf8(s); }

std::string_view trim_setting(std::string_view text) { return platform::trim_white_space(text); }

bool setting_is_set(std::string_view text) { return !trim_setting(text).empty(); }

bool is_file(const fs::path& path) {
  // With an error code, a missing or unreadable path answers false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Both files must be present; a folder holding just one of them does not stop find_repo_dir's
// climb.
bool is_repo_root(const fs::path& dir) {
  return is_file(dir / "qm4" / "recomp" / "qm4va2" / "config.py") &&
         is_file(dir / "third_party" / "jorv-recomp" / "runtime" / "CMakeLists.txt");
}

fs::path build_output_exe(const fs::path& repo) { return repo / "qm4" / "build" / "301" / "boot-mirel" / "qm4.exe"; }

fs::path game_subfolder(const fs::path& game, GameFolder which) {
  switch (which) {
    case GameFolder::Game:
      return game;
    case GameFolder::Mods:
      return game / "mods";
    case GameFolder::Reports:
      return game / "work" / "reports";
    case GameFolder::Backups:
      return game / "save-backups";
  }
  // Reached only by a value outside the enumerators.
  return game;
}

fs::path update_backup_dir(const fs::path& launcher) { return launcher / "update" / "old"; }

fs::path backup_keep_marker(const fs::path& backup) {
  fs::path marker = backup;
  // += extends the last name, giving `update/old.keep` beside the backup; the / operator would
  // place the marker inside it.
  marker += ".keep";
  return marker;
}

Result<void> make_folder(const fs::path& dir) {
  std::error_code ec;
  // A folder that already exists is no error here, so callers can repeat this freely.
  fs::create_directories(dir, ec);
  if (ec) return fail_text(platform::error_text(ec));
  return {};
}

Result<Layout> resolve_layout(const fs::path& launcher, const Config& config) {
  // Tested before any lookup, so a refused folder setting is reported as such and not as a missing
  // repository.
  if (auto checked = check_folder_settings(config); !checked) return std::unexpected(checked.error());
  auto tools = release_tools_dir(launcher);
  auto repo = find_repo_dir(launcher, tools.has_value(), config.repo_dir);
  if (!repo) return fail_text(std::string(REPO_NOT_FOUND));
  fs::path game = resolve_game_dir(launcher, tools.has_value(), config.game_dir, *repo);
  // The repository is moved from only now, because the game folder above is still computed from
  // it.
  return Layout{launcher, config, std::move(tools), std::move(*repo), std::move(game)};
}

fs::path nup_unpack_dir(const Layout& layout) {
  // The added subfolder keeps the unpacked files apart from whatever else the chosen folder holds.
  if (auto dir = setting_path(layout.config.unpack_dir)) return *dir / "qm4-nup";
  if (!layout.release()) return layout.repo / "game" / "nup_dump";
  return layout.game / "nup_dump";
}

bool lies_within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) return false;
  // Compares whole path components: /a/b/c lies within /a/b, but /a/bc does not, though a plain
  // text prefix test would accept it. The two end iterators let the paths differ in length.
  auto [ai, bi] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (bi == b.end()) return true;
  // "dir/" against "dir": a trailing empty component is not a difference.
  return std::next(bi) == b.end() && bi->empty() && ai == a.end();
}

// Entries may repeat, since a release's repository is its launcher folder and, with no `game_dir`
// set, its game folder too.
std::vector<fs::path> folders_never_cleared(const Layout& layout) {
  return {layout.game, layout.launcher, layout.repo};
}

std::optional<fs::path> kept_folder_within(const fs::path& folder, const std::vector<fs::path>& kept) {
  // The question is whether the kept folder lies inside `folder`, not the reverse. Removing /games
  // would delete a kept /games/qm4 and is reported; removing /games/qm4/nup_dump is not.
  for (const fs::path& k : kept)
    if (lies_within(k, folder)) return k;
  return std::nullopt;
}

fs::path game_executable(const Layout& layout) {
  if (layout.release()) return layout.game / "qm4.exe";
  return build_output_exe(layout.repo);
}

fs::path setup_log_path(const Layout& layout) {
  if (layout.release()) return layout.game / "setup.log";
  return layout.repo / "work" / "setup.log";
}

std::string display_path(const fs::path& path) {
  // Where the system separates with backslashes, the page still shows slashes.
  if constexpr (fs::path::preferred_separator == '\\') return display_path_windows(platform::to_utf8(path));
  return platform::utf8_lossy(platform::to_utf8(path));
}

std::string display_path_windows(std::string_view text) {
  std::string out = platform::utf8_lossy(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

void to_json(json& j, const Overview& o) {
  j = json::object();
  j["repo_dir"] = o.repo_dir;
  j["repo_ok"] = o.repo_ok;
  j["game_dir"] = o.game_dir;
  j["exe"] = o.exe;
  j["exe_exists"] = o.exe_exists;
}

// A layout failure is not passed on: `repo_ok` stays false, the game and executable fields stay
// empty, and the error's text is dropped.
Overview get_overview(const fs::path& launcher, const Config& config) {
  Overview o;
  auto layout = resolve_layout(launcher, config);
  if (!layout) {
    o.repo_dir = config.repo_dir;  // as stored: untrimmed, separators unchanged
    return o;
  }
  const fs::path exe = game_executable(*layout);
  o.repo_dir = display_path(layout->repo);
  o.repo_ok = true;
  o.game_dir = display_path(layout->game);
  o.exe = display_path(exe);
  o.exe_exists = is_file(exe);
  return o;
}

std::optional<std::string> start_page() {
  auto page = platform::env_var("QM4_LAUNCHER_PAGE");
  if (!page || !is_valid_utf8(*page)) return std::nullopt;
  return page;
}

}  // namespace core
