#pragma once
// What the setup wizard shows: the live status, the build steps as the
// engine's step file reports them, the build tools found, the log and the
// processor's verdict.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "setup/state.h"
#include "setup/tools.h"

namespace setup {

namespace fs = std::filesystem;

// The engine's `setup/status.json` as the launcher reads it.
struct StepFile {
  std::string state;
  std::string step;
  std::map<std::string, std::string> steps;  // step id -> its state
};

// Content that is not valid JSON (a byte-order mark included) reads as empty.
StepFile parse_step_file(std::string_view content);
StepFile read_setup_status_file(const fs::path& game);
// The engine reports the whole build finished.
bool setup_finished(const fs::path& game);

struct SetupStep {
  std::string id;
  std::string title;
  std::string state;  // "done", "running", "error" or "todo"
  std::string detail;
};

struct ToolCheck {
  std::string name;
  bool ok = false;
  std::optional<fs::path> found;
  std::string hint;
};

struct SetupView {
  SetupProgress progress;
  std::vector<SetupStep> steps;
  bool complete = false;
  std::vector<ToolCheck> tools;
  std::vector<std::string> log;
  std::uint32_t jobs = 0;
  bool package = false;
  std::optional<std::string> cpu_problem;
  std::optional<std::string> cpu_note;
};

void to_json(nlohmann::ordered_json& j, const SetupStep& s);
void to_json(nlohmann::ordered_json& j, const ToolCheck& t);
void to_json(nlohmann::ordered_json& j, const SetupView& v);

// The step table of the layout, each step in the state the file gives it.
std::vector<SetupStep> setup_steps(const StepFile& file, bool release);

// The build tools of a checkout; the QM4_ENV row first when that is set.
std::vector<ToolCheck> tool_checks(const EnvTools& env);

// `env_tools` answers the environment script's result; it is asked only in a
// checkout, where the tool rows need it, because the first ask runs the script.
SetupView setup_status(Shared& shared, const fs::path& launcher, const core::Config& config,
                       const std::function<const EnvTools&()>& env_tools = setup::env_tools);

}  // namespace setup
