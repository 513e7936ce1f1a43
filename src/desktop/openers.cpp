/*
 * Opens the game's folders, reports and setup log on the desktop, restarts the launcher and runs
 * the native pickers. Each open request settles its target first, by creating the folder or
 * checking that the file exists, and then goes through open_in_explorer for one wording of errors.
 * The pickers narrow the start folder to one that exists before the dialog and convert the choice
 * to display form after it.
 */
#include "desktop/openers.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/layout.h"
#include "core/product.h"
#include "core/text.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text.h"

namespace desktop {

using namespace core;

namespace {

// The names open_game_file accepts; an entry added here becomes openable from the game folder.
constexpr std::array<std::string_view, 4> REPORT_FILES = {"jorv_crash.txt", "jorv_freeze.txt", "jorv_fatal.txt",
                                                          "jorv.log"};

// Where a dialog opens: `start` when it names an existing folder.
std::optional<fs::path> existing_folder(const std::optional<fs::path>& start) {
  std::error_code ec;
  // A file, a missing folder and a failed lookup all give nothing, and the dialog then gets no
  // start folder.
  if (start && fs::is_directory(*start, ec)) return *start;
  return std::nullopt;
}

// A file's dialog opens beside the file it replaces, which need not exist yet.
std::optional<fs::path> folder_of(const std::optional<fs::path>& start) {
  // Tried as a folder first: /g/logs opens there if it is one, while /g/new.log, not yet written,
  // opens in /g.
  if (auto folder = existing_folder(start)) return folder;
  if (start && start->has_parent_path()) return existing_folder(start->parent_path());
  return std::nullopt;
}

// One row per file kind: `kind` is the key a caller passes, and the rest becomes the dialog's
// FileFilter. Extensions are written without a dot.
struct SettingFileKind {
  std::string_view kind;
  std::string_view filter;
  std::vector<std::string> extensions;
};

const std::array<SettingFileKind, 2>& setting_file_kinds() {
  // Built on the first call; the language guarantees a single initialisation even when worker
  // threads arrive together.
  static const std::array<SettingFileKind, 2> kinds = {
      SettingFileKind{"controls", "Controller mapping", {"ini"}},
      SettingFileKind{"log", "Log file", {"log", "txt"}},
  };
  return kinds;
}

std::optional<std::string> chosen_in_display_form(const std::optional<fs::path>& chosen) {
  // The test must look at the original bytes, because display_path's replacements would make any
  // name pass.
  if (!chosen || !platform::is_valid_utf8(platform::to_utf8(*chosen))) return std::nullopt;
  return display_path(*chosen);
}

}  // namespace

Result<void> open_in_explorer(const fs::path& path, const platform::Opener& opener) {
  if (auto opened = platform::open_path(path, opener); !opened)
    return fail("Could not open {}: {}", platform::utf8_lossy(platform::to_utf8(path)), opened.error());
  return {};
}

Result<void> open_game_folder(const Layout& layout, GameFolder which, const platform::Opener& opener) {
  const fs::path target = game_subfolder(layout.game, which);
  // Missing parents are created too, so opening Reports in a new game folder makes `work` and
  // `work/reports`. If that fails, the opener is not called.
  if (auto made = make_folder(target); !made) return made;
  return open_in_explorer(target, opener);
}

Result<void> open_game_file(const Result<Layout>& layout, std::string_view name, const platform::Opener& opener) {
  // Checked first and exactly: the name must never reach the path as anything
  // but one of these.
  if (std::find(REPORT_FILES.begin(), REPORT_FILES.end(), name) == REPORT_FILES.end())
    return fail("That file cannot be opened from here.");
  // Only a listed name gets this far, so an unlisted one receives the same refusal whether or not
  // the layout resolved.
  if (!layout) return std::unexpected(layout.error());
  const fs::path file = layout->game / std::string(name);
  if (!is_file(file)) return fail("{} does not exist.", name);
  return open_in_explorer(file, opener);
}

Result<void> open_setup_log(const Layout& layout, const platform::Opener& opener) {
  const fs::path log = setup_log_path(layout);
  if (!is_file(log)) return fail("There is no setup log yet.");
  return open_in_explorer(log, opener);
}

Result<void> restart_launcher(Window& window, const fs::path& launcher) {
  platform::SpawnOptions options;
  // The path is the sole argument; none of the running launcher's own arguments are carried over.
  options.argv = {platform::to_utf8(launcher / std::string(core::LAUNCHER_EXE))};
  options.cwd = launcher;
  // The start comes before the exit request, so a failure returns with this launcher still open to
  // report it.
  if (auto started = platform::spawn_detached(options); !started) return std::unexpected(started.error().message());
  window.request_exit(0);
  return {};
}

std::optional<std::string> pick_folder(Window& window, const std::string& title, const std::optional<fs::path>& start) {
  return chosen_in_display_form(window.pick_folder(title, existing_folder(start)));
}

std::optional<std::string> pick_nup(Window& window, const std::optional<fs::path>& start) {
  return chosen_in_display_form(
      window.pick_file("Choose your .nup package", {"NUP package", {"nup"}}, existing_folder(start)));
}

// There are two layers to the answer: an unknown `kind` is an error, while a cancelled dialog is a
// success holding nothing.
Result<std::optional<std::string>> pick_setting_file(Window& window, const std::string& title, std::string_view kind,
                                                     const std::optional<fs::path>& start) {
  const auto& kinds = setting_file_kinds();
  auto found = std::find_if(kinds.begin(), kinds.end(), [&](const SettingFileKind& k) { return k.kind == kind; });
  // Settled before the dialog opens, so the player is not asked for a file that would then be
  // refused.
  if (found == kinds.end()) return fail("Unknown file kind: {}", kind);
  return chosen_in_display_form(
      window.pick_file(title, {std::string(found->filter), found->extensions}, folder_of(start)));
}

}  // namespace desktop
