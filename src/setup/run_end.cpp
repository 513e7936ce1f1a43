/*
 * Turns the facts of an ended run into its final status; the checks run in order and the first
 * match decides.
 */
#include "setup/run_end.h"

#include <fmt/format.h>

namespace setup {

std::string exit_code_text(std::uint32_t code) {
  // Code 139 (128 + signal 11) stays decimal, while 0xc0000005 would otherwise read 3221225477.
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

SetupProgress final_status(core::RunState state, std::string message) {
  return SetupProgress{state, "", std::move(message), 0, 0};
}

SetupProgress decide_run_end(const RunFacts& facts) {
  // A pause kills the engine, so its exit code says nothing: the flag wins.
  if (facts.cancelled) return final_status(core::RunState::cancelled, PAUSED_MESSAGE);
  // Exit code 0 alone is not success: without the finished flag the run counts as paused, and any
  // last_error is ignored.
  if (facts.exit_code == 0)
    return facts.finished ? final_status(core::RunState::done, FINISHED_MESSAGE)
                          : final_status(core::RunState::cancelled, PAUSED_MESSAGE);
  if (facts.last_error) return final_status(core::RunState::error, *facts.last_error);
  return final_status(core::RunState::error,
                      fmt::format("Setting up... failed ({}). The last lines of the log say why; the full log "
                                  "is {}.",
                                  exit_code_text(facts.exit_code), facts.log_path));
}

}  // namespace setup
