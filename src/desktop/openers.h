#pragma once
// What the launcher hands to the desktop: the game's folders and report
// files, a fresh launcher, and the native pickers.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/layout.h"
#include "platform/opener.h"
#include "platform/result.h"

namespace desktop {

using core::Config;
using core::GameFolder;

namespace fs = std::filesystem;

struct FileFilter {
  std::string name;                     // "NUP package"
  std::vector<std::string> extensions;  // {"nup"}
};

// What the desktop needs of the window around the page: its end and its
// native dialogs. The launcher implements it over whichever shell holds the
// page.
class Window {
 public:
  virtual ~Window() = default;
  // Asks the event loop to end; the process then exits with `code`.
  virtual void request_exit(int code) = 0;
  // Called from a worker thread, never the main thread; they block until the
  // player has chosen, and answer nothing when cancelled.
  virtual std::optional<fs::path> pick_folder(const std::string& title, const std::optional<fs::path>& start) = 0;
  virtual std::optional<fs::path> pick_file(const std::string& title, const FileFilter& filter,
                                            const std::optional<fs::path>& start) = 0;
};

// The one way every command opens a folder or file on the desktop, through
// `opener` (see platform::open_path; empty: the desktop's own).
// Error: "Could not open {path}: {why}".
Result<void> open_in_explorer(const fs::path& path, const platform::Opener& opener = {});

// Each of the game's folders is created first.
Result<void> open_game_folder(const core::Layout& layout, GameFolder which, const platform::Opener& opener = {});
// Only the game's four report files, by exact name; checked before anything
// else, the layout's own failure included.
Result<void> open_game_file(const Result<core::Layout>& layout, std::string_view name,
                            const platform::Opener& opener = {});
Result<void> open_setup_log(const core::Layout& layout, const platform::Opener& opener = {});

// Starts the launcher's own executable from its folder, then asks the window
// to exit with 0. On a failed start the running launcher carries on.
Result<void> restart_launcher(Window& window, const fs::path& launcher);

// Native dialogs; the choice in display form, nothing when cancelled. A
// choice whose name is not UTF-8 answers nothing too: shown in display form
// it would name another path.
std::optional<std::string> pick_folder(Window& window, const std::string& title, const std::optional<fs::path>& start);
std::optional<std::string> pick_nup(Window& window, const std::optional<fs::path>& start);
// A file that a runtime setting names: `kind` "controls" (a controller
// mapping, *.ini) or "log" (a log file, *.log or *.txt) selects the dialog's
// filter. The dialog opens at `start` when it is a folder, else at the
// folder holding it. Error: "Unknown file kind: {kind}".
Result<std::optional<std::string>> pick_setting_file(Window& window, const std::string& title, std::string_view kind,
                                                     const std::optional<fs::path>& start);

}  // namespace desktop
