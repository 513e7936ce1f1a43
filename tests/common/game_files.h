#pragma once
// Builders for game-file fixtures: dumps with exefs modules whose main carries
// an "NSO0" header and a chosen build id, romfs, updates, base and dlc
// folders, and the repository's supported_builds.txt; the layouts and
// temporary folders of common/layout_fixture.h and common/temp_dir.h.

#include <filesystem>
#include <initializer_list>
#include <string>

#include "common/layout_fixture.h"
#include "common/temp_dir.h"

namespace test_support {

namespace fs = std::filesystem;

// An executable shell script.
inline void write_script(const fs::path& file, const std::string& body) {
  write_text(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A 40-digit build id whose digits are all `digit`, e.g. "AAAA...".
inline std::string build_id(char digit) { return std::string(40, digit); }

// The first 0x100 bytes of a decrypted executable module: magic, then the
// build id (40 hex digits) at 0x40.
inline std::string nso_header(const std::string& id_hex, const std::string& magic = "NSO0") {
  std::string bytes(0x100, '\0');
  bytes.replace(0, magic.size(), magic);
  for (std::size_t i = 0; i < 20; ++i)
    bytes[0x40 + i] = static_cast<char>(std::stoi(id_hex.substr(i * 2, 2), nullptr, 16));
  return bytes;
}

inline constexpr std::initializer_list<const char*> ALL_MODULES = {"main",    "sdk",     "subsdk0", "subsdk1",
                                                                   "subsdk2", "subsdk3", "rtld"};

// A complete, decrypted candidate at `dir`: exefs with every module, romfs.
inline void make_game_files(const fs::path& dir, const std::string& id_hex) {
  for (const char* module : ALL_MODULES)
    write_text(dir / "exefs" / module, module == std::string("main") ? nso_header(id_hex) : "module");
  fs::create_directories(dir / "romfs");
}

inline void write_supported_builds(const fs::path& repo, const std::string& text) {
  write_text(repo / "qm4" / "supported_builds.txt", text);
}

}  // namespace test_support
