#pragma once
// Cheats that mods carry for the game's main module. Each is classified as
// "code" (constant stores into main's text, which an enabled one turns into a
// patch of main) or "memory".
//
// The parsers are pure; collect_cheats reads the mod's files and counts what
// cannot be read as absent.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mods/module_ids.h"
#include "mods/patches.h"

namespace mods {

namespace fs = std::filesystem;

struct CheatWrite {
  std::uint64_t offset = 0;
  std::string bytes;

  bool operator==(const CheatWrite&) const = default;
};

struct Cheat {
  std::string title;
  std::vector<std::uint32_t> words;
  std::string kind;  // "code" or "memory"
  bool enabled = false;
  std::string file;
  std::vector<CheatWrite> writes;  // kind "code" only
};

struct CheatClass {
  std::string kind;
  std::vector<CheatWrite> writes;
};

CheatClass classify_cheat(const std::vector<std::uint32_t>& words, std::uint64_t main_text_end);
std::vector<Cheat> parse_cheat_file(std::string_view text, std::string_view file, std::uint64_t main_text_end,
                                    const std::set<std::string>& enabled);
// One "offset:bytes" line per write, offset in hexadecimal without leading zeros.
std::string cheat_write_text(const std::vector<CheatWrite>& writes);

struct ModCheats {
  std::vector<Cheat> cheats;
  std::vector<CodePatch> main_patches;  // the enabled code cheats, for main
};
ModCheats collect_cheats(const fs::path& mod, std::string_view folder, const ModuleIds& ids,
                         const std::set<std::string>& enabled);

}  // namespace mods
