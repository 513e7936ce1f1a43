#pragma once
// Installs the tests' stand-in game under the names the layouts need and
// writes its plan (see tests/support/fake_game.cpp).

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/fs.h"

namespace play_test {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

inline void install_fake_game(const fs::path& target) {
  fs::create_directories(target.parent_path());
  fs::copy_file(fs::path(QM4_SUPPORT_DIR) / "fake_game", target, fs::copy_options::overwrite_existing);
}

// A checkout's play script: the game's path is fixed, the frame-rate switch
// is passed on as its own argument.
inline void install_play_script(const fs::path& script, const fs::path& game_exe) {
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "exec \"" << game_exe.string() << "\" \"$@\"\n";
}

inline void write_plan(const fs::path& file, const json& plan) {
  if (auto written = platform::write_file_atomic(file, plan.dump()); !written)
    throw std::runtime_error(written.error());
}

inline json read_record(const fs::path& file) {
  auto text = platform::read_file(file);
  return text ? json::parse(*text, nullptr, false) : json();
}

}  // namespace play_test
