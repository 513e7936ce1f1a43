#pragma once
// The setup run: the build engine as a child process, its output turned into
// a live status and a log, and the decision how the run ended. A pause is a
// kill of the engine's tree; continuing is a fresh run of the same command,
// which the engine resumes from its own step file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/events.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/result.h"
#include "setup/dump.h"
#include "setup/setup_log.h"
#include "setup/state.h"

namespace setup {

namespace fs = std::filesystem;

// Everything one run needs, resolved from the build context and the layout on
// the worker's own thread. The look-ups that the run makes at a given moment
// are functions, so tests can stand in for them.
struct EngineJob {
  fs::path repo;  // the working folder; `work` is created in it
  fs::path game;
  fs::path exefs;
  fs::path romfs;
  std::optional<fs::path> dlc;
  bool release = false;  // the release layout: the engine skips nothing
  bool no_streamline = false;
  fs::path log_path;
  std::string log_path_display;
  std::string exefs_display;
  std::string romfs_display;
  fs::path launcher_dir;
  // Shown as "$HOME" in the logged command line.
  std::optional<std::string> home;
  // Whether an interpreter exists at all, and which program runs the engine.
  std::function<std::optional<fs::path>()> find_python;
  std::function<fs::path()> engine_python;
  // The engine's step file says the whole build has finished.
  std::function<bool(const fs::path& game)> finished;
  std::function<SteadyTime()> clock = [] { return std::chrono::steady_clock::now(); };
};

// The game folder with `parts` joined on in order.
fs::path join_game_path(const BuildContext& context, const std::vector<std::string>& parts);

// The job for a build context, with the real look-ups. Call it on the
// worker's thread: finding Python may run the developer's tool script.
EngineJob make_engine_job(const BuildContext& context);

// The engine's command line, working folder and environment.
platform::SpawnOptions engine_command(const EngineJob& job, const fs::path& python, const fs::path& script);

// "> python3 -u /path/script.py --repo ...": the program's file name, then
// each argument after one space, the home folder shown as "$HOME".
std::string command_log_line(const platform::SpawnOptions& command, const std::optional<std::string>& home);

// The body of the worker thread. Never throws; always ends with a final
// status and one "setup-status" event.
void run_setup_worker(const EngineJob& job, const core::EventSink& events, const std::shared_ptr<Shared>& shared);

// Claims the run (refusing "Setup is already running."), clears the cancel
// flag and starts the worker on a thread of its own; `prepare` runs there
// first to resolve the job.
Result<void> start_setup_worker(core::EventSink events, std::shared_ptr<Shared> shared,
                                std::function<EngineJob()> prepare);

// What a build needs in the game folder while the game is not built yet.
inline constexpr std::uint64_t BUILD_SPACE = 3ull << 30;

// The `start_setup` command. Refuses, in order: a processor the game cannot
// run on, the layout's own failure, game files that are not chosen or not
// usable, too little room in the game folder while the game is not built;
// then starts the worker (start_setup_worker) for the chosen game files.
Result<void> start_setup(core::EventSink events, const std::shared_ptr<Shared>& shared,
                         const Result<core::Layout>& layout,
                         const platform::FreeSpaceProbe& free_space = platform::free_space);

// Sets the cancel flag and ends the engine's tree, if one runs.
void cancel_setup(Shared& shared);

}  // namespace setup
