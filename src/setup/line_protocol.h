#pragma once
// What one output line of the build engine means. Pure: the worker feeds each
// decoded line through read_engine_line and acts on the answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

struct ProgressUpdate {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string message;
  bool operator==(const ProgressUpdate&) const = default;
};

struct LineEffect {
  std::optional<ProgressUpdate> progress;  // a new status to send
  std::optional<std::string> error;        // replaces the engine's last error text
  bool logged = true;                      // the line goes to the log batch
  bool operator==(const LineEffect&) const = default;
};

// "@progress done total word message" (never logged), "scan: done total ...",
// the build tool's "[done/total] ..." status, and "@error text" (with "\n"
// written as a backslash and "n" by the engine). Every other line is log text.
LineEffect read_engine_line(std::string_view line);

}  // namespace setup
