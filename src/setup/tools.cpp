/*
 * Finds the Python interpreter and the build tools, and settles how many jobs a build runs. A
 * developer's environment script is sourced in a shell, its replies are parsed into a map from
 * name to path, and lookups try that map before PATH and any fixed candidates. The map is filled
 * on the first call to env_tools and shared from then on, so a later change to QM4_ENV goes
 * unseen.
 */
#include "setup/tools.h"

#include <fmt/format.h>

#include <mutex>

#include "core/layout.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/tools.h"

namespace setup {

namespace {

const std::string PYTHON_FALLBACK(core::PYTHON_FALLBACK);

// Every program the tool checks look up; the script is asked for each.
constexpr std::string_view ENV_TOOL_NAMES = "c++ clang-cl clang++ cmake ninja git python3";

using core::is_file;

// The views point into the caller's buffer, which must outlive them. A final newline yields one
// more, empty line: "a\n" gives "a" and "". Empty text gives a single empty line, so the result is
// never empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return lines;
    text.remove_prefix(nl + 1);
  }
}

// The last three lines of the script's error output, for the note.
std::string error_tail(std::string_view err) {
  // The lines below are views into this copy, so it has to live until the join.
  std::string text(core::trim_setting(platform::utf8_lossy(err)));
  auto lines = split_lines(text);
  // Five lines a to e come out as "c / d / e".
  if (lines.size() > 3) lines.erase(lines.begin(), lines.end() - 3);
  for (auto& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return fmt::format("{}", fmt::join(lines, " / "));
}

}  // namespace

std::map<std::string, std::string> parse_env_tool_lines(std::string_view output) {
  // Paths are kept as the bytes the shell printed: they are used again.
  std::map<std::string, std::string> tools;
  for (std::string_view line : split_lines(output)) {
    line = core::trim_setting(line);
    if (line.size() < 5 || !line.starts_with("TOOL=")) continue;
    // The first bar ends the name, so the path may hold bars itself: "TOOL=git|/a|b/git" maps git
    // to "/a|b/git".
    auto bar = line.find('|', 5);
    if (bar == std::string_view::npos) continue;
    tools[std::string(line.substr(5, bar - 5))] = std::string(core::trim_setting(line.substr(bar + 1)));
  }
  return tools;
}

EnvTools run_env_script(const std::string& shell, const std::string& script) {
  // The script path is an argument, never part of the command text. A path
  // without a slash would make "." search PATH for it.
  std::string script_arg = script.find('/') == std::string::npos ? "./" + script : script;
  // The script is sourced in the same shell that runs the loop, so the PATH it sets applies to the
  // lookups. Its own output is dropped to keep it out of the TOOL lines, and a name that does not
  // resolve prints nothing.
  std::string command = fmt::format(
      ". \"$1\" >/dev/null\n"
      "for t in {}; do\n"
      "  p=$(command -v -- \"$t\") && printf 'TOOL=%s|%s\\n' \"$t\" \"$p\"\n"
      "done\n",
      ENV_TOOL_NAMES);
  platform::SpawnOptions options;
  // The "sh" fills $0, which makes the script path $1.
  options.argv = {shell, "-c", command, "sh", script_arg};
  EnvTools env;
  std::string shown = platform::utf8_lossy(script);
  auto output = platform::run_capture(options);
  if (!output) {
    env.note = fmt::format("could not run {}: {}", shell, output.error().reason());
    return env;
  }
  env.tools = parse_env_tool_lines(output->out);
  // One tool is enough to leave the note unset, even if the script also wrote errors.
  if (env.tools.empty()) {
    std::string tail = error_tail(output->err);
    env.note = tail.empty() ? fmt::format("{} read {} but found no tool on its PATH", shell, shown)
                            : fmt::format("{} could not read {}: {}", shell, shown, tail);
  }
  return env;
}

const EnvTools& env_tools() {
  static std::once_flag once;
  static EnvTools env;
  // Should the run throw, the flag stays unset and the next caller tries again.
  std::call_once(once, [] {
    if (auto script = platform::env_var("QM4_ENV")) env = run_env_script(platform::SCRIPT_SHELL, *script);
  });
  return env;
}

std::optional<fs::path> find_tool_in(const EnvTools& env, const std::vector<std::string>& names,
                                     const std::vector<fs::path>& candidates) {
  // Only the first name is looked up in the map; the others serve the PATH search. A reported path
  // that is not a file, such as a bare command name or a stale entry, falls through to PATH.
  if (!names.empty()) {
    if (auto it = env.tools.find(names.front()); it != env.tools.end() && is_file(it->second)) return it->second;
  }
  for (const auto& name : names) {
    if (auto found = platform::find_program(name)) return found;
  }
  for (const auto& candidate : candidates) {
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_python_in(const EnvTools& env) {
  // Unlike in engine_python_path, a QM4_PYTHON that names no file is passed over here and the
  // search goes on.
  if (auto python = platform::env_var("QM4_PYTHON"); python && is_file(*python)) return fs::path(*python);
  return find_tool_in(env, {PYTHON_FALLBACK}, {});
}

std::optional<fs::path> find_python() { return find_python_in(env_tools()); }

fs::path engine_python_path(const BuildContext& context) {
  // This path is returned without a check that the file exists, so a caller that needs to know
  // must test it.
  if (context.layout.tools) return *context.layout.tools / "python" / "python.exe";
  // A set QM4_PYTHON is taken as given: a wrong one should fail loudly at
  // the engine's start rather than be replaced silently.
  if (auto python = platform::env_var("QM4_PYTHON")) return fs::path(*python);
  if (fs::path venv = context.layout.repo / "tools" / ".venv" / "bin" / "python"; is_file(venv)) return venv;
  if (auto python = find_python()) return *python;
  return PYTHON_FALLBACK;
}

std::uint32_t build_jobs_for(std::uint32_t configured, std::optional<unsigned> logical_cpus) {
  if (configured != 0) return configured;
  if (!logical_cpus) return 2;
  // With 8 processors this gives 7. The test for 1 or less also catches 0, where the unsigned
  // subtraction would wrap to a huge count.
  return *logical_cpus <= 1 ? 1 : *logical_cpus - 1;
}

std::uint32_t build_jobs(std::uint32_t configured) { return build_jobs_for(configured, platform::logical_cpus()); }

}  // namespace setup
