#pragma once
// The install layout (release package or checkout) and every folder derived
// from it and the settings. A command resolves its Layout once, from the
// launcher folder it was given (core::Places) and the settings, and hands it
// to the subsystem functions; the folders below are read off that record.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "platform/result.h"

namespace core {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The folder that holds the running launcher; "." when it cannot be told.
fs::path launcher_dir();

// `tools` beside the launcher when `tools/python/python.exe` is a file there
// (a release package); nothing in a checkout.
std::optional<fs::path> release_tools_dir(const fs::path& launcher);

// The interpreter started when no other is configured, found on the search path.
inline constexpr std::string_view PYTHON_FALLBACK = "python3";

inline constexpr std::string_view REPO_NOT_FOUND =
    "The repository was not found. Build the launcher inside a checkout of this project, or set the repository "
    "folder in Settings.";

// Both repository markers are files under `dir`.
bool is_repo_root(const fs::path& dir);

// What a checkout build produces inside the repository.
fs::path build_output_exe(const fs::path& repo);

// The game counts as built when its executable is a file (links followed).
bool is_file(const fs::path& path);

// The game's folders the page can open.
enum class GameFolder { Game, Mods, Reports, Backups };

// Inside the game folder: `mods`, `work/reports`, `save-backups`.
fs::path game_subfolder(const fs::path& game, GameFolder which);

// The self-update's backup of the files it replaced, `update/old` in the
// launcher folder.
fs::path update_backup_dir(const fs::path& launcher);
// The marker beside a self-update's backup ("old.keep"): while it exists the
// backup may hold the only copy of files a rollback could not put back, so
// start-up, the clean-up and the next update keep the backup. Its name never
// ends in ".part", so start-up's sweep of partial downloads leaves it too.
fs::path backup_keep_marker(const fs::path& backup);

// Creates `dir` with its parents. Error: the system's text.
Result<void> make_folder(const fs::path& dir);

// Where one command works, resolved once from the launcher folder and the
// settings and handed to the subsystem functions.
struct Layout {
  fs::path launcher;
  Config config;
  std::optional<fs::path> tools;  // release_tools_dir: set in a release package
  // Release: the launcher folder. Checkout: the set `repo_dir` when it passes
  // the repository test (no search then), else the first of the launcher
  // folder and its seven nearest ancestors that passes it.
  fs::path repo;
  // The trimmed `game_dir` when set; else the launcher folder (release) or
  // `work/play` in the repository (checkout).
  fs::path game;

  bool release() const { return tools.has_value(); }
};

// Errors: check_folder_settings' text, REPO_NOT_FOUND.
Result<Layout> resolve_layout(const fs::path& launcher, const Config& config);

// `qm4-nup` in a set `unpack_dir`; else `game/nup_dump` in the repository
// (checkout) or `nup_dump` in the game folder (release).
fs::path nup_unpack_dir(const Layout& layout);

// Whether `inner` is `outer` or lies below it, both resolved through links
// (a missing tail is taken as written). False when either cannot be resolved.
bool lies_within(const fs::path& inner, const fs::path& outer);

// The game, launcher and repository folders. Whatever the unpack folder
// setting says, neither an import clearing the unpack folder nor the clean-up
// removing it may delete one of them.
std::vector<fs::path> folders_never_cleared(const Layout& layout);

// The first of `kept` that removing `folder` would delete (`folder` itself or
// one inside it, see lies_within); nothing when there is none.
std::optional<fs::path> kept_folder_within(const fs::path& folder, const std::vector<fs::path>& kept);

// The game executable: `qm4.exe` in the game folder (release) or
// build_output_exe of the repository (checkout).
fs::path game_executable(const Layout& layout);

// The setup log the build appends to and `open_setup_log` opens: `setup.log`
// in the game folder (release) or `work/setup.log` in the repository (checkout).
fs::path setup_log_path(const Layout& layout);

struct Overview {
  std::string repo_dir;
  bool repo_ok = false;
  std::string game_dir;
  std::string exe;
  bool exe_exists = false;
};
void to_json(json& j, const Overview& o);

Overview get_overview(const fs::path& launcher, const Config& config);

// QM4_LAUNCHER_PAGE when set and valid UTF-8.
std::optional<std::string> start_page();

}  // namespace core
