#pragma once
// Installs the tests' stand-in game under the names the layouts need and
// writes its plan (see tests/support/fake_game.cpp).

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "common/file_bytes.h"
#include "common/support_program.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace play_test {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

inline void install_fake_game(const fs::path& target) { test_support::install_support_program("fake_game", target); }

// A checkout's play script: the game's path is fixed, the frame-rate switch
// is passed on as its own argument.
inline void install_play_script(const fs::path& script, const fs::path& game_exe) {
#ifdef _WIN32
  test_support::write_text(script, "@\"" + platform::to_utf8(game_exe) + "\" %*\r\n");
#else
  test_support::write_text(script, "exec \"" + game_exe.string() + "\" \"$@\"\n");
#endif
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

#include "common/game_files.h"
#include "core/config.h"

namespace play_test {

// A built game in either layout: game files chosen, the build finished, the
// fake game installed where the layout looks for it.
struct PlayLayout {
  fs::path launcher, repo, game, exe, dump;
  std::optional<fs::path> script;  // checkout only
  core::Config config;
};

inline PlayLayout make_play_layout(const fs::path& root, bool release) {
  using namespace test_support;
  PlayLayout l;
  if (release) {
    l.launcher = l.repo = l.game = root / "package";
    make_release(l.launcher);
    install_fake_game(l.launcher / "tools" / "python" / "python.exe");
    l.exe = l.game / "qm4.exe";
  } else {
    l.repo = root / "repo";
    make_repo(l.repo);
    l.launcher = l.repo / "build";
    l.game = l.repo / "work" / "play";
    l.exe = l.repo / "qm4/build/301/boot-mirel/qm4.exe";
    l.script = l.repo / "tools/run/play-qm4qr.cmd";
    install_play_script(*l.script, l.exe);
  }
  fs::create_directories(l.launcher);
  install_fake_game(l.exe);
  write_supported_builds(l.repo, build_id('A') + " 3.0.1\n");
  l.dump = root / "dump";
  make_game_files(l.dump, build_id('A'));
  write_text(l.game / "setup" / "status.json", R"({"state":"done"})");
  l.config.dump_dir = l.dump.string();
  return l;
}

}  // namespace play_test
