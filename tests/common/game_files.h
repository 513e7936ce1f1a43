#pragma once
// Builders for game-file fixtures: dumps with exefs modules whose main carries
// an "NSO0" header and a chosen build id, romfs, updates, base and dlc
// folders, and the repository's supported_builds.txt.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace testing_support {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qm4-test-XXXXXX").string();
    m_path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

inline void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// An executable shell script.
inline void write_script(const fs::path& file, const std::string& body) {
  write_bytes(file, "#!/bin/sh\n" + body);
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
    write_bytes(dir / "exefs" / module, module == std::string("main") ? nso_header(id_hex) : "module");
  fs::create_directories(dir / "romfs");
}

inline void write_supported_builds(const fs::path& repo, const std::string& text) {
  write_bytes(repo / "qm4" / "supported_builds.txt", text);
}

}  // namespace testing_support

namespace testing_support {

// A checkout's repository: the two marker files.
inline void make_repo(const fs::path& repo) {
  write_bytes(repo / "qm4" / "recomp" / "qm4va2" / "config.py", "");
  write_bytes(repo / "third_party" / "jorv-recomp" / "runtime" / "CMakeLists.txt", "");
}

// A release package: the launcher folder holds tools/python/python.exe.
inline void make_release(const fs::path& launcher) {
  write_script(launcher / "tools" / "python" / "python.exe", "exec python3 \"$@\"\n");
}

}  // namespace testing_support
