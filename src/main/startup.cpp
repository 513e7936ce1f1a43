#include "main/startup.h"

#include <system_error>

#include "platform/fs.h"
#include "setup/worker.h"

namespace app {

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

std::optional<fs::path> release_tools_dir() { return release_tools_dir(launcher_dir()); }

namespace {
// The text after the last dot; a name whose only dot is its first character
// (".part") has none.
bool has_part_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "part") == 0;
}
}  // namespace

void clean_update_leftovers(const fs::path& launcher) {
  if (!release_tools_dir(launcher)) return;
  const fs::path update = launcher / "update";
  std::error_code ec;
  // Not followed through a link: a link named `update` is left alone.
  if (!fs::is_directory(fs::symlink_status(update, ec))) return;
  fs::remove_all(update / "old", ec);
  fs::remove_all(update / "stage", ec);
  fs::directory_iterator it(update, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& path = it->path();
      // Deleted as a file: a folder named "sub.part" fails and stays.
      if (has_part_extension(path.filename().string())) (void)platform::unlink_file(path);
    }
  }
  fs::remove(update, ec);  // only when empty
}

void stop_setup_on_window_destroyed(App& app) { setup::cancel_setup(*app.setup); }

}  // namespace app
