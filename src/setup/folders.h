#pragma once
// The two folders the player chooses in the setup wizard (game, unpack), with
// the free space where each will be and what the launcher still needs there.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/layout.h"
#include "platform/fs.h"
#include "platform/result.h"

namespace setup {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

inline constexpr std::uint64_t GAME_NEED_BYTES = 3ull << 30;     // 3 GiB
inline constexpr std::uint64_t UNPACK_NEED_BYTES = 35ull << 30;  // 35 GiB

struct FolderInfo {
  std::string path;  // display form
  bool is_default = true;
  std::optional<std::uint64_t> free;
  std::uint64_t need = 0;
};

struct Folders {
  FolderInfo game;
  FolderInfo unpack;
  bool built = false;
};

void to_json(json& j, const FolderInfo& f);
void to_json(json& j, const Folders& f);

// Each folder's free bytes as `free_space` reads them: on the volume where
// it is or will be (its nearest existing ancestor); nothing when unknown.
Folders folders_view(const core::Layout& layout, const platform::FreeSpaceProbe& free_space = platform::free_space);

// Stores the trimmed `path` as the `game` or `unpack` folder setting (blank
// resets it) and answers the new view. Text holding a NUL is refused with the
// text of platform::path_from_text before anything is stored. The caller
// refuses it while the game or a build runs.
Result<Folders> set_folder(const core::Places& places, std::string_view which, const fs::path& path,
                           const platform::FreeSpaceProbe& free_space = platform::free_space);

}  // namespace setup
