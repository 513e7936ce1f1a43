#include "update/leftovers.h"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "core/layout.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/tree.h"

namespace update {

namespace fs = std::filesystem;

namespace {
// The text after the last dot; a name whose only dot is its first character
// (".part") has none.
bool has_part_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "part") == 0;
}
}  // namespace

std::optional<std::string> clean_update_leftovers(const fs::path& launcher) {
  if (!core::release_tools_dir(launcher)) return std::nullopt;
  const fs::path update = launcher / "update";
  std::error_code ec;
  // Not followed through a link: a link named `update` is left alone.
  if (!fs::is_directory(fs::symlink_status(update, ec))) return std::nullopt;
  const fs::path old = core::update_backup_dir(launcher);
  std::optional<std::string> note;
  if (fs::exists(fs::symlink_status(core::backup_keep_marker(old), ec)))
    note = fmt::format("The last update could not be undone completely; its old files are kept in {}.",
                       core::display_path(old));
  else
    (void)platform::remove_tree(old);
  // Bounded: whatever a link or a mount point inside them leads to stays.
  (void)platform::remove_tree(update / "stage");
  fs::directory_iterator it(update, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& path = it->path();
      // Deleted as a file: a folder named "sub.part" fails and stays.
      if (has_part_extension(platform::to_utf8(path.filename()))) (void)platform::unlink_file(path);
    }
  }
  fs::remove(update, ec);  // only when empty
  return note;
}

}  // namespace update
