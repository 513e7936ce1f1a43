/*
 * Starts the game, waits for its end and publishes what happened, on a thread of its own.
 * watch_game spawns the process, reports it as running, waits, and gathers the exit code and the
 * fresh report files into ExitFacts. classify_exit then turns those facts alone, without touching
 * a file, into the crashed flag and the message. Every status passes through set_game_status,
 * which updates the shared PlayState and then sends the event.
 */
#include "play/watcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/layout.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/tools.h"
#include "play/command.h"
#include "setup/cpu.h"

namespace play {

namespace {

using namespace std::chrono_literals;

// Compared with the very start of jorv_fatal.txt, so it must match the game's wording byte for
// byte.
constexpr std::string_view PROCESSOR_MARKER = "jorv cannot start on this processor";

using core::is_file;

bool is_fresh(const std::vector<ReportFile>& files, std::string_view name) {
  return std::any_of(files.begin(), files.end(), [&](const ReportFile& f) { return f.name == name && f.fresh; });
}

// The words of `text`, split at white space, joined by single spaces.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    if (std::size_t n = platform::white_space_at_start(text)) {
      text.remove_prefix(n);
      continue;
    }
    // The text does not start with white space here, so the word has at least one byte and the
    // outer loop always moves on.
    std::size_t end = 0;
    while (end < text.size() && platform::white_space_at_start(text.substr(end)) == 0) ++end;
    if (!out.empty()) out += ' ';
    out += text.substr(0, end);
    text.remove_prefix(end);
  }
  return out;
}

std::string first_line(std::string_view text) {
  // Without a line feed, find answers npos and substr takes the whole text.
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// A fresh report as UTF-8 text; nothing when stale, absent or unreadable.
std::optional<std::string> fresh_text(const fs::path& game, const std::vector<ReportFile>& files,
                                      std::string_view name) {
  if (!is_fresh(files, name)) return std::nullopt;
  // Text that is not UTF-8 is dropped because the report can end up in the status message, and the
  // JSON library throws when it writes out invalid UTF-8.
  auto bytes = platform::read_file(game / name);
  if (!bytes || !platform::is_valid_utf8(*bytes)) return std::nullopt;
  return *bytes;
}

// The shader-cache fill after a release package's game: nothing unless a
// missing code block waits in `work/missing` and all three tools exist.
std::optional<platform::SpawnOptions> shader_fill_command(const fs::path& game) {
  const fs::path missing = game / "work" / "missing";
  std::error_code ec;
  fs::directory_iterator it(missing, ec);
  if (ec) return std::nullopt;
  bool block = false;
  // A failed increment turns the iterator into the end iterator, so a read error ends the search
  // instead of throwing.
  for (; !block && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = platform::to_utf8(it->path().filename());
    block = name.starts_with("code_") && name.ends_with(".bin");
  }
  if (!block) return std::nullopt;
  const fs::path python = game / "tools" / "python" / "python.exe";
  const fs::path script = game / "tools" / "shader-cache" / "build_cache.py";
  const fs::path harness = game / "tools" / "spirv_harness" / "spirv_harness.exe";
  if (!is_file(python) || !is_file(script) || !is_file(harness)) return std::nullopt;

  platform::SpawnOptions options;
  options.argv = {platform::to_utf8(python),
                  platform::to_utf8(script),
                  "--blocks",
                  platform::to_utf8(missing),
                  "--cache",
                  platform::to_utf8(game / "shader_cache" / "spirv"),
                  "--harness",
                  platform::to_utf8(harness),
                  "--jobs",
                  "4"};
  options.cwd = game;
  options.out = platform::Stdio::to_file(game / "work" / "logs" / "fill-cache.log", false);
  options.err = platform::Stdio::same_as_out();
  return options;
}

// Waits for the tool to finish, so the calling thread is held up meanwhile. The tool's own result
// is ignored: a failed fill does not change the game's status.
void fill_shader_cache(const fs::path& game) {
  auto command = shader_fill_command(game);
  if (!command) return;
  std::error_code ec;
  // The log's folder has to exist before spawn opens the log. An error is not checked, since the
  // second attempt below needs no log.
  fs::create_directories(game / "work" / "logs", ec);
  auto child = platform::spawn(*command);
  if (!child) {
    // Most likely the log could not be opened: run it without one.
    command->out = platform::Stdio::inherit();
    command->err = platform::Stdio::inherit();
    child = platform::spawn(*command);
  }
  if (child) (void)child->wait();
}

}  // namespace

void set_game_status(const core::EventSink& events, PlayState& state, GameStatus status) {
  // Stored before the event goes out, so a listener that asks for the status at once does not get
  // the previous one.
  state.set(status);
  events(STATUS_EVENT, nlohmann::ordered_json(status));
}

std::vector<ReportFile> scan_report_files(const fs::path& game, SystemTime start) {
  std::vector<ReportFile> files;
  for (std::string_view name : REPORT_FILES) {
    std::error_code ec;
    auto written = fs::last_write_time(game / name, ec);
    if (ec) continue;
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is compared.
    auto written_sys = std::chrono::file_clock::to_sys(written);
    // Two seconds of slack keep a report whose write time was stored coarsely. With a start at
    // 10:00:05, a file written at 10:00:03 is fresh and one from 10:00:02 is stale.
    files.push_back({std::string(name), written_sys + 2s >= start});
  }
  return files;
}

ExitVerdict classify_exit(const ExitFacts& facts) {
  ExitVerdict verdict;
  // A fresh jorv.log alone is no sign of a crash; any other fresh report is, whatever the exit
  // code.
  const bool fresh_report = std::any_of(facts.files.begin(), facts.files.end(),
                                        [](const ReportFile& f) { return f.fresh && f.name != "jorv.log"; });
  verdict.crashed = fresh_report || facts.wait_error || facts.code != 0;

  std::optional<std::string> report;
  bool processor_case = false;
  if (is_fresh(facts.files, "jorv_fatal.txt")) {
    const std::string text = facts.fatal_text.value_or("");
    // Fresh but empty or unreadable text counts as the processor case too; that only shapes the
    // message when the exit code is 4.
    if (text.empty() || text.starts_with(PROCESSOR_MARKER)) {
      processor_case = true;
    } else {
      // The first line is a heading and is skipped: "Stopped\nno  disk\nspace" gives "no disk
      // space". A text without a line feed is used whole, and a heading with nothing after it
      // leaves the report unset, so the crash file gets its turn.
      auto feed = text.find('\n');
      std::string explanation = collapse_white_space(feed == std::string::npos ? text : text.substr(feed + 1));
      if (!explanation.empty()) report = explanation;
    }
  }
  if (!report && is_fresh(facts.files, "jorv_crash.txt")) {
    constexpr std::string_view CAUSE = "LIKELY CAUSE: ";
    // Only the first line can name the cause: "LIKELY CAUSE: bad save" becomes "The game stopped:
    // bad save".
    std::string line = first_line(facts.crash_text.value_or(""));
    if (line.starts_with(CAUSE)) {
      std::string_view cause = platform::trim_white_space(std::string_view(line).substr(CAUSE.size()));
      if (!cause.empty()) report = fmt::format("The game stopped: {}", cause);
    }
  }

  // The order matters. After a failed wait the code means nothing, so that comes first; a report's
  // own words come before the processor sentences, and the bare code is last. The cast shows a
  // negative code as its 32-bit pattern: -1073741819 prints as 0xC0000005.
  if (facts.wait_error)
    verdict.message = fmt::format("Lost track of qm4.exe: {}", *facts.wait_error);
  else if (facts.code == 0)
    verdict.message = "qm4.exe exited normally.";
  else if (report)
    verdict.message = *report;
  else if (facts.code == 4 && processor_case && facts.cpu_variant)
    verdict.message =
        "qm4.exe stopped before the game started: it was built for a processor with features this one lacks "
        "(jorv_fatal.txt says which). Run Set up again: it builds the version of the game for this processor.";
  else if (facts.code == 4 && processor_case)
    verdict.message =
        "qm4.exe stopped before the game started: this processor lacks CMPXCHG16B, SSE4.2 or POPCNT, which the "
        "game needs (an Intel Core i3 / i5 / i7 of 2008 or an AMD FX of 2011, or newer). jorv_fatal.txt says which.";
  else
    verdict.message =
        fmt::format("qm4.exe exited with code {} (0x{:08X}).", facts.code, static_cast<std::uint32_t>(facts.code));
  return verdict;
}

namespace {
// The game's process: the built game itself (release package) or the play
// script through the script interpreter (checkout), with VEMO_LAUNCHER_DIR added.
platform::SpawnOptions game_process(const WatchJob& job) {
  platform::SpawnOptions options;
  // A checkout without a play script falls back to the built game as well.
  if (job.release || !job.play_script) {
    GameCommand command = build_game_command(job.game, job.exe);
    options.argv.push_back(platform::to_utf8(command.program));
    options.argv.insert(options.argv.end(), command.args.begin(), command.args.end());
    options.env = std::move(command.env);
  } else {
    // The script runs through the script interpreter, its path an argument.
    const bool thirty = read_fps_setting(job.game).second == "30";
    // Any setting other than "30" runs the script with -60.
    options.argv = platform::script_command(*job.play_script, {thirty ? "-30" : "-60"});
  }
  options.cwd = job.game;
  // Added after the branches because the first one assigns the whole list and would drop it.
  options.env.emplace_back("VEMO_LAUNCHER_DIR", platform::to_utf8(job.launcher));
  return options;
}

}  // namespace

void watch_game(const core::EventSink& events, MainWindow& window, PlayState& state, const WatchJob& job) {
  platform::SpawnOptions options = game_process(job);
  // Taken before the spawn, so a report written in the game's first moments still counts as fresh.
  const SystemTime start = std::chrono::system_clock::now();
  auto child = platform::spawn(options);
  if (!child) {
    GameStatus failed;
    failed.state = GameState::exited;
    failed.message = fmt::format("Could not start qm4.exe: {}", child.error().reason());
    // A game that never started ends as exited, not running, so game_running does not stay true.
    // The window has not been minimized yet and needs no restoring.
    failed.crashed = true;
    set_game_status(events, state, std::move(failed));
    return;
  }
  GameStatus running;
  running.state = GameState::running;
  running.message = fmt::format("qm4.exe started (process {})", child->id());
  set_game_status(events, state, std::move(running));
  if (job.minimize_on_play) window.minimize();

  ExitFacts facts;
  if (auto ended = child->wait())
    facts.code = ended->code();
  else
    facts.wait_error = ended.error().reason();
  // Runs before the exited status is set, so the game still counts as running until the fill is
  // done.
  if (job.release) fill_shader_cache(job.game);

  facts.files = scan_report_files(job.game, start);
  facts.fatal_text = fresh_text(job.game, facts.files, "jorv_fatal.txt");
  facts.crash_text = fresh_text(job.game, facts.files, "jorv_crash.txt");
  // Looked up only for code 4, the one code for which classify_exit reads it.
  if (!facts.wait_error && facts.code == 4) facts.cpu_variant = setup::build_cpu_variant();
  ExitVerdict verdict = classify_exit(facts);

  GameStatus exited;
  exited.state = GameState::exited;
  // After a failed wait the code is left out, so it is sent as null, not as a made-up number.
  if (!facts.wait_error) exited.code = facts.code;
  exited.crashed = verdict.crashed;
  // Moved only now, since classify_exit above still reads the list.
  exited.files = std::move(facts.files);
  exited.message = std::move(verdict.message);
  set_game_status(events, state, std::move(exited));
  if (job.minimize_on_play) {
    window.unminimize();
    window.focus();
  }
}

// The job and the event sink are held by the callbacks themselves, but the window and the state
// only by reference: both must outlive the detached thread.
void start_watcher(core::EventSink events, MainWindow& window, PlayState& state, WatchJob job) {
  platform::start_detached([events, &window, &state, job = std::move(job)] { watch_game(events, window, state, job); },
                           [events, &state](std::string_view why) {
                             // The game may still run, but nobody watches it any more.
                             GameStatus lost;
                             lost.state = GameState::exited;
                             lost.message = fmt::format("Lost track of qm4.exe: {}", why);
                             lost.crashed = true;
                             set_game_status(events, state, std::move(lost));
                           });
}

}  // namespace play
