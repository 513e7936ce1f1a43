#pragma once
// The build engine's step file, `setup/status.json` in the game folder. The
// engine writes it; the launcher only reads it.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace setup {

struct StepFile {
  std::string state;                         // "done" once the whole build has finished
  std::string step;                          // the step the engine was last working on
  std::map<std::string, std::string> steps;  // step id -> its state
};

// Anything unreadable, invalid or of the wrong shape reads as empty; a later
// entry for the same step replaces an earlier one.
StepFile parse_setup_status(std::string_view text);
StepFile read_setup_status_file(const std::filesystem::path& game);

// The engine says the whole build has finished.
bool setup_finished(const std::filesystem::path& game);

}  // namespace setup
