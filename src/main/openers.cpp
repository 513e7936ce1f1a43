/*
 * Opens game folders, report files and the setup log for the player, shows the pickers, and starts
 * processes that outlive the call. The functions that take the configuration resolve the repo and
 * game folders through find_place, check or create their target, then pass it to the platform's
 * opener or spawner. A failed step comes back at once as error text, except in the pickers, which
 * return nothing. No state is kept between calls.
 */
#include "main/openers.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "main/layout.h"
#include "main/startup.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/text.h"
#include "shell/config.h"

namespace app {

namespace {

// The complete list of names open_game_file accepts, compared exactly, letter case included.
constexpr std::array<std::string_view, 4> REPORT_FILES = {"jorv_crash.txt", "jorv_freeze.txt", "jorv_fatal.txt",
                                                          "jorv.log"};

struct Place {
  fs::path repo;
  fs::path game;
};

// The repo is resolved first because the game folder lookup takes it as input, so a repo error
// ends the call before the game folder is considered.
Result<Place> find_place(const fs::path& launcher, const Config& config) {
  auto repo = repo_dir_or_error(launcher, config.repo_dir);
  if (!repo) return std::unexpected(repo.error());
  return Place{*repo, game_dir_or_default(launcher, config.game_dir, *repo)};
}

// Where a dialog opens: `start` when it names an existing folder.
std::optional<fs::path> existing_folder(const std::optional<std::string>& start) {
  std::error_code ec;
  if (start && fs::is_directory(*start, ec)) return fs::path(*start);
  return std::nullopt;
}

// Makes missing parents as well; a folder that already exists is a success, so callers need no
// check of their own.
Result<void> create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail_text(platform::error_text(ec));
  return {};
}

}  // namespace

Result<void> open_in_explorer(const fs::path& path) {
  if (auto opened = platform::open_path(path); !opened)
    return fail("Could not open {}: {}", lossy_utf8(path.native()), opened.error());
  return {};
}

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
  return game;
}

Result<void> open_game_folder(const fs::path& launcher, const Config& config, GameFolder which) {
  auto place = find_place(launcher, config);
  if (!place) return std::unexpected(place.error());
  const fs::path target = game_subfolder(place->game, which);
  // Created before opening, so a folder such as mods can be opened before anything has been put
  // there.
  if (auto made = create_folder(target); !made) return made;
  return open_in_explorer(target);
}

Result<void> open_game_file(const fs::path& launcher, const Config& config, std::string_view name) {
  // Checked first and exactly: the name must never reach the path as anything
  // but one of these.
  if (std::find(REPORT_FILES.begin(), REPORT_FILES.end(), name) == REPORT_FILES.end())
    return fail("That file cannot be opened from here.");
  auto place = find_place(launcher, config);
  if (!place) return std::unexpected(place.error());
  const fs::path file = place->game / std::string(name);
  if (!is_file(file)) return fail("{} does not exist.", name);
  return open_in_explorer(file);
}

Result<void> open_setup_log(const fs::path& launcher, const Config& config) {
  auto place = find_place(launcher, config);
  if (!place) return std::unexpected(place.error());
  const fs::path log = setup_log_path(launcher, place->repo, place->game);
  if (!is_file(log)) return fail("There is no setup log yet.");
  return open_in_explorer(log);
}

// Success means the script was started, not that a report is finished: the process runs detached
// and the returned path is the reports folder. The script, executable and command builder are
// checked before that folder is created, so those refusals leave nothing behind.
Result<fs::path> start_report(const fs::path& launcher, const Config& config, const GameCommandBuilder& game_command) {
  auto place = find_place(launcher, config);
  if (!place) return std::unexpected(place.error());
  const auto tools = release_tools_dir(launcher);
  std::string interpreter;
  fs::path script;
  // Release tools bring their own interpreter; otherwise QM4_PYTHON wins over the built-in
  // fallback and the script comes from the repo.
  if (tools) {
    interpreter = (*tools / "python" / "python.exe").string();
    script = *tools / "report.py";
  } else {
    interpreter = platform::env_var("QM4_PYTHON").value_or(std::string(PYTHON_FALLBACK));
    script = place->repo / "tools" / "report.py";
  }
  if (!is_file(script))
    return fail("{} is missing. Download the release again and unpack all of it over this folder.", script.string());
  const fs::path exe = game_executable(launcher, place->repo, place->game);
  if (!is_file(exe)) return fail("The game is not built yet: press Set up first, then record the report.");
  // Only the release branch below calls the builder, so an empty one is acceptable otherwise.
  if (tools && !game_command) return fail("Recording a report from the release package is not available yet.");
  const fs::path reports = game_subfolder(place->game, GameFolder::Reports);
  if (auto made = create_folder(reports); !made) return std::unexpected(made.error());

  platform::SpawnOptions options;
  options.argv = {interpreter, script.string(), "--root", place->game.string(), "--exe", exe.string()};
  options.cwd = place->game;
  if (tools) {
    auto command = game_command(place->game, exe);
    if (!command) return std::unexpected(command.error());
    // What follows "--" is the game command itself, so the script's own options must stay ahead of
    // it.
    options.argv.push_back("--");
    options.argv.insert(options.argv.end(), command->args.begin(), command->args.end());
    options.env = command->env;
  }
  if (auto started = platform::spawn_detached(options); !started) return std::unexpected(started.error());
  return reports;
}

// The exit is requested only after the new process has started; if that fails, this launcher keeps
// running and the error is returned.
Result<void> restart_launcher(shell::Host& host, const fs::path& launcher) {
  platform::SpawnOptions options;
  options.argv = {(launcher / std::string(shell::LAUNCHER_EXE)).string()};
  options.cwd = launcher;
  if (auto started = platform::spawn_detached(options); !started) return std::unexpected(started.error());
  host.request_exit(0);
  return {};
}

// Nothing is returned both when no folder was chosen and when its path is not valid UTF-8, so the
// caller cannot tell the two apart.
std::optional<std::string> pick_folder(shell::Host& host, const std::string& title,
                                       const std::optional<std::string>& start) {
  auto chosen = host.pick_folder(title, existing_folder(start));
  if (!chosen || !platform::is_valid_utf8(chosen->native())) return std::nullopt;
  return display_path(*chosen);
}

std::optional<std::string> pick_nup(shell::Host& host, const std::optional<std::string>& start) {
  auto chosen = host.pick_file("Choose your .nup package", {"NUP package", {"nup"}}, existing_folder(start));
  if (!chosen || !platform::is_valid_utf8(chosen->native())) return std::nullopt;
  return display_path(*chosen);
}

}  // namespace app
