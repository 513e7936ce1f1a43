#pragma once
// The game's run as the launcher sees it: start the process, wait for it,
// fill the shader cache after it (release package), look at the runtime's
// report files and turn the end into one sentence for the player. The
// launcher never stops the game and nothing waits for the watcher.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"
#include "platform/process.h"
#include "play/state.h"
#include "play/window.h"

namespace play {

namespace fs = std::filesystem;
using SystemTime = std::chrono::system_clock::time_point;

// In the game folder, in this order.
inline constexpr std::array<std::string_view, 4> REPORT_FILES = {"jorv_crash.txt", "jorv_freeze.txt", "jorv_fatal.txt",
                                                                 "jorv.log"};

// Stores the status, then tells the page ("game-status").
void set_game_status(const core::EventSink& events, PlayState& state, GameStatus status);

// The report files present, each fresh when written no earlier than two
// seconds before `start`.
std::vector<ReportFile> scan_report_files(const fs::path& game, SystemTime start);

// What is known once the game has ended.
struct ExitFacts {
  std::optional<std::string> wait_error;  // the wait failed: no code
  std::int32_t code = 0;
  std::vector<ReportFile> files;
  // The fresh reports' text; nothing when absent, stale or unreadable as UTF-8.
  std::optional<std::string> fatal_text;
  std::optional<std::string> crash_text;
  // The build variant the processor check names for this processor.
  std::optional<std::string> cpu_variant;
};

struct ExitVerdict {
  std::string message;
  bool crashed = false;
};

ExitVerdict classify_exit(const ExitFacts& facts);

struct WatchJob {
  fs::path game;
  fs::path exe;
  fs::path launcher;
  std::optional<fs::path> play_script;  // a checkout's play script; none in a release package
  bool minimize_on_play = false;
  bool release = false;
};

// The watcher's body: runs until the game (and the fill) have ended.
void watch_game(const core::EventSink& events, MainWindow& window, PlayState& state, const WatchJob& job);

// Runs watch_game on a detached thread of its own. A thread that cannot be
// started stops the launcher.
void start_watcher(core::EventSink events, MainWindow& window, PlayState& state, WatchJob job);

}  // namespace play
