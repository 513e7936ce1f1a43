#include "desktop/openers.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/layout.h"
#include "core/product.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/text.h"

namespace desktop {

using namespace core;

namespace {

constexpr std::array<std::string_view, 4> REPORT_FILES = {"jorv_crash.txt", "jorv_freeze.txt", "jorv_fatal.txt",
                                                          "jorv.log"};

// Where a dialog opens: `start` when it names an existing folder.
std::optional<fs::path> existing_folder(const std::optional<fs::path>& start) {
  std::error_code ec;
  if (start && fs::is_directory(*start, ec)) return *start;
  return std::nullopt;
}

}  // namespace

Result<void> open_in_explorer(const fs::path& path) {
  if (auto opened = platform::open_path(path); !opened)
    return fail("Could not open {}: {}", lossy_utf8(path.native()), opened.error());
  return {};
}

Result<void> open_game_folder(const Layout& layout, GameFolder which) {
  const fs::path target = game_subfolder(layout.game, which);
  if (auto made = make_folder(target); !made) return made;
  return open_in_explorer(target);
}

Result<void> open_game_file(const Result<Layout>& layout, std::string_view name) {
  // Checked first and exactly: the name must never reach the path as anything
  // but one of these.
  if (std::find(REPORT_FILES.begin(), REPORT_FILES.end(), name) == REPORT_FILES.end())
    return fail("That file cannot be opened from here.");
  if (!layout) return std::unexpected(layout.error());
  const fs::path file = layout->game / std::string(name);
  if (!is_file(file)) return fail("{} does not exist.", name);
  return open_in_explorer(file);
}

Result<void> open_setup_log(const Layout& layout) {
  const fs::path log = setup_log_path(layout);
  if (!is_file(log)) return fail("There is no setup log yet.");
  return open_in_explorer(log);
}

Result<void> restart_launcher(shell::Host& host, const fs::path& launcher) {
  platform::SpawnOptions options;
  options.argv = {(launcher / std::string(core::LAUNCHER_EXE)).string()};
  options.cwd = launcher;
  if (auto started = platform::spawn_detached(options); !started) return std::unexpected(started.error());
  host.request_exit(0);
  return {};
}

std::optional<std::string> pick_folder(shell::Host& host, const std::string& title,
                                       const std::optional<fs::path>& start) {
  auto chosen = host.pick_folder(title, existing_folder(start));
  if (!chosen || !platform::is_valid_utf8(chosen->native())) return std::nullopt;
  return display_path(*chosen);
}

std::optional<std::string> pick_nup(shell::Host& host, const std::optional<fs::path>& start) {
  auto chosen = host.pick_file("Choose your .nup package", {"NUP package", {"nup"}}, existing_folder(start));
  if (!chosen || !platform::is_valid_utf8(chosen->native())) return std::nullopt;
  return display_path(*chosen);
}

}  // namespace desktop
