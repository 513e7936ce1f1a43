/*
 * Checks how an argument list becomes a Windows command line, first one argument at a time and
 * then as whole lines, plain or for cmd.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::string argument;
  std::string quoted;
};

// Each argument as the C runtime of a Windows program splits it back.
TEST(WindowsCommandLine, QuotesOnlyWhatTheRuntimeWouldSplitOrStrip) {
  // `C:\Games\qm4\` has no space and stays bare; `C:\My Games\` needs quotes, so its last
  // backslash is doubled to keep it from escaping the closing one.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Games\\qm4\\", "C:\\Games\\qm4\\"},
      {"C:\\My Games\\", "\"C:\\My Games\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"back\\slash inside", "\"back\\slash inside\""},
      {"-30", "-30"},
      {"caf\xC3\xA9 au lait", "\"caf\xC3\xA9 au lait\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::quote_windows_argument(c.argument), c.quoted) << c.argument;
}

TEST(WindowsCommandLine, JoinsArgumentsAndWrapsABatchScriptForCmd) {
  const std::vector<std::string> argv = {"C:\\Game Files\\tools\\run\\play-qm4qr.cmd", "-30", ""};
  EXPECT_EQ(platform::windows_command_line(argv), "\"C:\\Game Files\\tools\\run\\play-qm4qr.cmd\" -30 \"\"");
  // cmd with /s /c strips the first and last quote, hence the extra outer pair.
  EXPECT_EQ(platform::batch_command_line(argv), "/d /s /c \"\"C:\\Game Files\\tools\\run\\play-qm4qr.cmd\" -30 \"\"\"");
}

}  // namespace
