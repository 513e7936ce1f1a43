/*
 * Checks how the facts of a finished run become its final state and message, and how an exit code
 * is worded: small codes in decimal, 3221225477 in hexadecimal.
 */
#include "setup/run_end.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

TEST(RunEnd, ExitCodeText) {
  EXPECT_EQ(exit_code_text(1), "exit code: 1");
  EXPECT_EQ(exit_code_text(137), "exit code: 137");
  EXPECT_EQ(exit_code_text(3221225477u), "exit code: 0xc0000005");
}

TEST(RunEnd, FourOutcomes) {
  struct Case {
    RunFacts facts;
    const char* state;
    const char* message;
  };
  const std::string log = "/games/qm4/setup.log";
  // When the first fact is false, exit code 0 means done only if the third fact is true; otherwise
  // the run counts as paused. A nonzero code is an error even with that fact true, and a reported
  // error text replaces the general message.
  const Case cases[] = {
      // A pause: the kill's exit code does not matter.
      {{true, 137, false, "killed", log}, "cancelled", "Paused. Set up continues where it stopped."},
      {{true, 0, true, std::nullopt, log}, "cancelled", "Paused. Set up continues where it stopped."},
      {{false, 0, true, std::nullopt, log}, "done", "Setup finished. Press Play."},
      {{false, 0, false, std::nullopt, log}, "cancelled", "Paused. Set up continues where it stopped."},
      {{false, 2, false, "first.\nsecond.", log}, "error", "first.\nsecond."},
      {{false, 137, true, std::nullopt, log},
       "error",
       "Setting up... failed (exit code: 137). The last lines of the log say why; the full log is "
       "/games/qm4/setup.log."},
  };
  for (const auto& c : cases) {
    SetupProgress end = decide_run_end(c.facts);
    EXPECT_EQ(core::run_state_text(end.state), c.state);
    EXPECT_EQ(end.message, c.message);
    EXPECT_EQ(end.step, "");
    EXPECT_EQ(end.done, 0u);
    EXPECT_EQ(end.total, 0u);
  }
}

}  // namespace
}  // namespace setup
