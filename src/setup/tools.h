#pragma once
// Finding the Python interpreter that runs the build engine and the build
// tools a checkout needs. Nothing here installs anything: every answer is a
// path or nothing.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/dump.h"

namespace setup {

namespace fs = std::filesystem;

// The tools that the developer's environment script (QM4_ENV) provides, and
// the note shown when it could not be read.
struct EnvTools {
  std::map<std::string, std::string> tools;  // name -> path as the script reported it
  std::optional<std::string> note;
};

// "TOOL=name|path" lines of the script's output; a later line for a name wins.
std::map<std::string, std::string> parse_env_tool_lines(std::string_view output);

// Sources `script` in `shell` and asks it for every tool the tool checks look
// up. Never fails: problems become the note.
EnvTools run_env_script(const std::string& shell, const std::string& script);

// The script named by QM4_ENV, run once per process; concurrent first callers
// wait for that one run. Empty without QM4_ENV.
const EnvTools& env_tools();

// The first name in the tool map (when its path is a file), then each name on
// PATH, then each candidate that is a file.
std::optional<fs::path> find_tool_in(const EnvTools& env, const std::vector<std::string>& names,
                                     const std::vector<fs::path>& candidates);

// QM4_PYTHON when it names a file, else the interpreter on PATH.
std::optional<fs::path> find_python_in(const EnvTools& env);
std::optional<fs::path> find_python();
// The interpreter that runs the engine for this context; never fails.
fs::path engine_python_path(const BuildContext& context);

// The build's parallelism: the configured value, or one less than the
// logical processors (at least 1; 2 when unknown).
std::uint32_t build_jobs(std::uint32_t configured);
std::uint32_t build_jobs_for(std::uint32_t configured, std::optional<unsigned> logical_cpus);

}  // namespace setup
