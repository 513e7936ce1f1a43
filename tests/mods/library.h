#pragma once
// A mod library on disk for the scan tests: a game folder in a temporary
// folder with its `mods` folder, mods with layers, mod.json, patch and
// cheat files, links, the state files and `build/m3_applied.json`.

#include <filesystem>
#include <string>

#include "common/layout_fixture.h"
#include "common/temp_dir.h"
#include "mods/encoders.h"
#include "mods/module_ids.h"

namespace mods_test {

namespace fs = std::filesystem;

// main's id in the libraries: 40 digits "a" and 24 zeros; text end 0x5000.
inline const std::string MAIN_ID = std::string(40, 'a') + std::string(24, '0');
inline const std::string MAIN_PATCH_NAME = std::string(40, 'a') + ".ips";
// "PATCH", one record of two bytes at 0x10, "EOF".
inline const std::string SMALL_IPS = ips({{0x10, "\x01\x02"}});

class Library {
 public:
  Library() { fs::create_directories(mods()); }

  const fs::path& game() const { return m_game; }
  fs::path mods() const { return m_game / "mods"; }
  fs::path mod(const std::string& name) const { return mods() / name; }

  // Writes a file below the mod's folder (folders made as needed).
  void file(const std::string& mod_name, const fs::path& rel, const std::string& bytes = "x") const {
    test_support::write_text(mod(mod_name) / rel, bytes);
  }
  void folder(const std::string& mod_name, const fs::path& rel = {}) const {
    fs::create_directories(mod(mod_name) / rel);
  }
  void link(const fs::path& target, const fs::path& at) const {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  }
  void ini(const std::string& text) const { test_support::write_text(m_game / "vemo.ini", text); }
  void choices(const std::string& text) const { test_support::write_text(mods() / ".mod_choices.json", text); }
  void cheats_enabled(const std::string& text) const { test_support::write_text(mods() / ".cheats_enabled.tsv", text); }
  void applied(const std::string& text) const { test_support::write_text(m_game / "build/m3_applied.json", text); }

  static mods::ModuleIds ids() {
    mods::ModuleIds ids;
    ids.build_ids["main"] = MAIN_ID;
    ids.build_ids["sdk"] = std::string(64, 'c');
    ids.main_text_end = 0x5000;
    return ids;
  }

 private:
  test_support::TempDir m_temp;
  fs::path m_game = m_temp.path() / "game";
};

}  // namespace mods_test
