/*
 * Reads just enough of a module's header to check its mark and cut out its build id.
 */
#include "setup/modules.h"

#include "platform/fs.h"

namespace setup {

platform::Outcome<std::string> read_module_head(const fs::path& module, std::size_t id_bytes) {
  return platform::read_file_head(module, MODULE_ID_OFFSET + id_bytes);
}

bool holds_module_id(std::string_view head, std::size_t id_bytes) {
  // For 20 id bytes the head needs 64 + 20 = 84 bytes; check this before calling module_id_bytes.
  return head.size() >= MODULE_ID_OFFSET + id_bytes && head.starts_with("NSO0");
}

std::string_view module_id_bytes(std::string_view head, std::size_t id_bytes) {
  return head.substr(MODULE_ID_OFFSET, id_bytes);
}

fs::path game_exefs_dir(const core::Layout& layout) {
  if (layout.release()) return layout.game / "exefs";
  return layout.repo / "game" / "dump" / "exefs";
}

}  // namespace setup
