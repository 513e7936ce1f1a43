#pragma once
// The build ids of the game's modules, read from the ExeFS folder the game
// runs (or the chosen dump's), which the patches and cheats of every mod are
// matched against.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/layout.h"

namespace mods {

namespace fs = std::filesystem;

struct ModuleIds {
  fs::path root;                                 // the game folder
  std::map<std::string, std::string> build_ids;  // module name to 64 lowercase hexadecimal digits
  std::uint64_t main_text_end = 0;               // 0 when main's header was not read
  bool game_running = false;
};

// What the first 96 bytes of a module file say; nothing when they are fewer
// or do not begin with "NSO0".
struct ModuleHeader {
  std::string build_id;  // the 32 bytes at 0x40 as lowercase hexadecimal
  std::uint64_t text_end = 0;
};
std::optional<ModuleHeader> read_module_header(std::string_view bytes);

// Text of at least 16 characters, all hexadecimal digits.
bool is_build_id_text(std::string_view text);

// The ExeFS folder, the module ids and whether the game runs.
ModuleIds load_module_ids(const core::Layout& layout, bool game_running);

// The module a build id belongs to (modules in name order), or nothing.
std::optional<std::string> match_module(std::string_view build_id, const ModuleIds& ids);

}  // namespace mods
