#pragma once
// The game's code modules: which files of an ExeFS folder they are, where the
// built game reads its ExeFS folder, and what a module's header says. The dump
// check and the mods' module ids both read them here, each only as many header
// bytes as it needs.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/layout.h"
#include "platform/error.h"

namespace setup {

namespace fs = std::filesystem;

// The modules in the order they are probed.
inline constexpr std::string_view MODULE_NAMES[] = {"main", "sdk", "subsdk0", "subsdk1", "subsdk2", "subsdk3", "rtld"};

// A decrypted module opens with "NSO0"; its build id fills the 32 bytes at
// 0x40. The supported builds list names only the first 20 of them.
inline constexpr std::size_t MODULE_ID_OFFSET = 0x40;
inline constexpr std::size_t MODULE_ID_BYTES = 32;
inline constexpr std::size_t SUPPORTED_ID_BYTES = 20;

// The first bytes of `module`, up to and including `id_bytes` bytes of its
// build id: fewer when the file is shorter.
platform::Outcome<std::string> read_module_head(const fs::path& module, std::size_t id_bytes);

// Whether `head` opens a decrypted module and holds `id_bytes` of its build id.
bool holds_module_id(std::string_view head, std::size_t id_bytes);

// The first `id_bytes` bytes of the build id; `head` must hold them.
std::string_view module_id_bytes(std::string_view head, std::size_t id_bytes);

// The ExeFS folder the built game reads: `exefs` in the game folder (release)
// or `game/dump/exefs` in the repository (checkout).
fs::path game_exefs_dir(const core::Layout& layout);

}  // namespace setup
