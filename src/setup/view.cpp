/*
 * Gathers the state of the setup into one SetupView and turns it into JSON. Live progress and log
 * lines come from the memory shared with the worker thread, while the step rows and the complete
 * flag come from the engine's status file, which is read again on each call. The two are not
 * synchronised, so a view can show progress slightly older or newer than its steps. A bad status
 * file or a build context that does not load leaves parts of the view at their defaults instead of
 * failing the call.
 */
#include "setup/view.h"

#include <algorithm>

#include "core/json_text.h"
#include "core/layout.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "setup/cpu.h"
#include "setup/dump.h"

namespace setup {

namespace {

// One row of the step table; the two flags say which layouts show it. A checkout shows nine of the
// ten rows, all but "tools"; a release shows seven, without "sources", "quorle" and "runtime".
struct StepRow {
  const char* id;
  const char* title;
  bool checkout;
  bool release;
};

// Both layouts list their steps in this order; ids are the engine's.
constexpr StepRow STEPS[] = {
    {"tools", "Get the compiler", false, true},          {"doctor", "Check this machine", true, true},
    {"sources", "Fetch the build sources", true, false}, {"quorle", "Get the Quorle renderer", true, false},
    {"runtime", "Build the runtime", true, false},       {"ingest", "Read the game files", true, true},
    {"lift", "Recompile the game code", true, true},     {"link", "Link the game", true, true},
    {"streamline", "Set up NVIDIA DLSS", true, true},    {"done", "Finish", true, true},
};

std::optional<std::string> env(const char* name) { return platform::env_var(name); }

// The hint is filled in whether or not the tool was found, so a reader of the row has to go by
// `ok`.
ToolCheck tool_row(std::string name, std::optional<fs::path> found, std::string hint) {
  bool ok = found.has_value();
  return {std::move(name), ok, std::move(found), std::move(hint)};
}

}  // namespace

StepFile parse_step_file(std::string_view content) {
  StepFile file;
  // The JSON reader would skip a byte-order mark; the engine never writes one.
  if (content.starts_with("\xEF\xBB\xBF")) return file;
  auto read = core::read_json(content);
  // From here on each field stands alone: one that is missing or not of the expected type stays
  // empty, and the others are still read.
  if (!read || !read->is_object()) return file;
  const nlohmann::json& doc = *read;
  if (auto it = doc.find("state"); it != doc.end() && it->is_string()) file.state = it->get<std::string>();
  if (auto it = doc.find("step"); it != doc.end() && it->is_string()) file.step = it->get<std::string>();
  if (auto it = doc.find("steps"); it != doc.end() && it->is_array()) {
    for (const auto& element : *it) {
      // A malformed entry is skipped without losing the rest of the list.
      if (!element.is_object()) continue;
      auto name = element.find("name");
      auto state = element.find("state");
      if (name == element.end() || state == element.end() || !name->is_string() || !state->is_string()) continue;
      // Assigning through the map lets a later entry for a step replace an earlier one.
      file.steps[name->get<std::string>()] = state->get<std::string>();
    }
  }
  return file;
}

StepFile read_setup_status_file(const fs::path& game) {
  auto content = platform::read_file(game / "setup" / "status.json");
  return parse_step_file(content ? *content : std::string());
}

// Only the top-level state counts here, not the single steps. The worker also wants exit code 0
// from the engine before it treats a run as finished.
bool setup_finished(const fs::path& game) { return read_setup_status_file(game).state == "done"; }

// Rows follow the table's order, not the file's, and step names that the table lacks are ignored.
std::vector<SetupStep> setup_steps(const StepFile& file, bool release) {
  std::vector<SetupStep> steps;
  for (const auto& row : STEPS) {
    if (!(release ? row.release : row.checkout)) continue;
    auto reported = file.steps.find(row.id);
    std::string state = "todo";
    if (reported != file.steps.end() && reported->second == "failed") {
      state = "error";
    } else if (reported != file.steps.end() && reported->second == "done") {
      state = "done";
    } else if (file.step == row.id) {
      state = "running";
    }
    steps.push_back({row.id, row.title, std::move(state), ""});
  }
  return steps;
}

// The parameter hides the function of the same name, so the rows use the result passed in and
// never start the script themselves.
std::vector<ToolCheck> tool_checks(const EnvTools& env_tools) {
  std::vector<ToolCheck> rows;
  if (auto script = env("QM4_ENV")) {
    // A script path that is not valid UTF-8 is blanked for display. The row's `ok` depends only on
    // the note, so this does not change it.
    if (!platform::is_valid_utf8(*script)) script->clear();
    rows.push_back({"QM4_ENV toolchain", !env_tools.note, fs::path(*script),
                    env_tools.note.value_or("The build tools below come from this script.")});
  }
  // These are fallbacks, tried after the script's map and PATH; ZB_LLVM's folder comes before
  // ZB_TOOLCHAIN's, and clang-cl before clang++ in each.
  std::vector<fs::path> llvm;
  if (auto dir = env("ZB_LLVM")) {
    llvm.push_back(fs::path(*dir) / "clang-cl");
    llvm.push_back(fs::path(*dir) / "clang++");
  }
  if (auto dir = env("ZB_TOOLCHAIN")) {
    llvm.push_back(fs::path(*dir) / "llvm" / "bin" / "clang-cl");
    llvm.push_back(fs::path(*dir) / "llvm" / "bin" / "clang++");
  }
  rows.push_back(tool_row("Visual Studio C++ tools", find_tool_in(env_tools, {"c++"}, {}),
                          "Visual Studio 2022 Build Tools or newer with \"Desktop development with C++\"."));
  rows.push_back(tool_row("LLVM (clang-cl)", find_tool_in(env_tools, {"clang-cl", "clang++"}, llvm),
                          "LLVM 23 or newer from https://github.com/llvm/llvm-project/releases (or set ZB_LLVM to "
                          "its bin folder, or ZB_TOOLCHAIN to a folder with llvm\\bin)."));
  rows.push_back(
      tool_row("CMake", find_tool_in(env_tools, {"cmake"}, {}), "CMake 3.25 or newer (winget install Kitware.CMake)."));
  rows.push_back(tool_row("Ninja", find_tool_in(env_tools, {"ninja"}, {}), "winget install Ninja-build.Ninja"));
  rows.push_back(tool_row("Python 3.12 (lz4, capstone, zstandard)", find_python_in(env_tools),
                          "Python 3.12 with lz4, capstone and zstandard (pip install lz4 capstone zstandard), or set "
                          "QM4_PYTHON to it. The Store alias on PATH is not one."));
  rows.push_back(tool_row("Git", find_tool_in(env_tools, {"git"}, {}),
                          "winget install Git.Git (fetches third-party sources during setup)."));
  return rows;
}

SetupView setup_status(Shared& shared, const fs::path& launcher, const core::Config& config,
                       const std::function<const EnvTools&()>& env_tools) {
  SetupView view;
  view.progress = shared.get_status();
  // A checkout without a repository has no layout, and its view still lists
  // the tools.
  const bool release = core::release_tools_dir(launcher).has_value();
  // A missing layout is carried on as the context's error, so a single test below covers both
  // failures; the error text itself is not shown in the view.
  auto layout = core::resolve_layout(launcher, config);
  auto context = layout ? load_build_context(*layout) : Result<BuildContext>(std::unexpected(layout.error()));
  if (context) {
    view.steps = setup_steps(read_setup_status_file(context->layout.game), context->layout.release());
    // The test for emptiness is needed because all_of answers true for an empty list.
    view.complete = !view.steps.empty() && std::all_of(view.steps.begin(), view.steps.end(),
                                                       [](const SetupStep& s) { return s.state == "done"; });
  }
  // env_tools is called only in this branch, so a release never runs the environment script
  // through this view.
  if (!release) view.tools = tool_checks(env_tools());
  view.cpu_problem = cpu_problem();
  view.cpu_note = cpu_note();
  {
    // The worker appends to the ring from its own thread. The lock is held just for the copy, so
    // the worker is not kept waiting by the rest of the view.
    std::lock_guard lock(shared.log_mutex);
    view.log.assign(shared.log.begin(), shared.log.end());
  }
  view.jobs = build_jobs(config.jobs);
  view.package = release;
  return view;
}

void to_json(nlohmann::ordered_json& j, const SetupStep& s) {
  j = nlohmann::ordered_json{{"id", s.id}, {"title", s.title}, {"state", s.state}, {"detail", s.detail}};
}

void to_json(nlohmann::ordered_json& j, const ToolCheck& t) {
  // "found" starts as null so that the key is present even when no tool was found; filling it in
  // afterwards keeps its place in the order.
  j = nlohmann::ordered_json{{"name", t.name}, {"ok", t.ok}, {"found", nullptr}, {"hint", t.hint}};
  if (t.found) j["found"] = core::display_path(*t.found);
}

void to_json(nlohmann::ordered_json& j, const SetupView& v) {
  // The nested values go through the to_json overloads of their own types. The processor texts
  // start as null, so a reader finds both keys whether or not there is something to report.
  j = nlohmann::ordered_json{{"progress", v.progress}, {"steps", v.steps},       {"complete", v.complete},
                             {"tools", v.tools},       {"log", v.log},           {"jobs", v.jobs},
                             {"package", v.package},   {"cpu_problem", nullptr}, {"cpu_note", nullptr}};
  if (v.cpu_problem) j["cpu_problem"] = *v.cpu_problem;
  if (v.cpu_note) j["cpu_note"] = *v.cpu_note;
}

}  // namespace setup
