#pragma once
// How a run of the build engine ended, decided from plain facts.

#include <cstdint>
#include <optional>
#include <string>

#include "setup/state.h"

namespace setup {

inline constexpr const char* PAUSED_MESSAGE = "Paused. Set up continues where it stopped.";
inline constexpr const char* FINISHED_MESSAGE = "Setup finished. Press Play.";

// "exit code: 1"; a code with the highest bit set (a Windows status such as
// 0xc0000005) reads in hexadecimal.
std::string exit_code_text(std::uint32_t code);

struct RunFacts {
  bool cancelled = false;       // the cancel flag after the engine ended
  std::uint32_t exit_code = 0;  // a death by signal N counts as 128 + N
  bool finished = false;        // the engine's step file says "done"
  std::optional<std::string> last_error;
  std::string log_path;  // display form, for the failure text
};

// The final status: "done", "cancelled" or "error" with its message, an empty
// step and zero counts.
SetupProgress decide_run_end(const RunFacts& facts);

SetupProgress final_status(core::RunState state, std::string message);

}  // namespace setup
