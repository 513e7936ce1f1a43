#include "platform/tools.h"

#include "platform/fs.h"

namespace platform {

namespace fs = std::filesystem;

// The system's own folder of programs: %SystemRoot%\System32, C:\Windows
// standing in for an unset SystemRoot.
fs::path system_program_dir() {
  auto root = env_var("SystemRoot");
  fs::path windows = root && !root->empty() ? fs::path(*root) : fs::path(L"C:\\Windows");
  return windows / L"System32";
}

// The tools are the system's own by the names they are known by; one missing
// from the system folder is looked for on PATH.
std::string system_tool_path(std::string_view tool, const fs::path& program_dir) {
  fs::path candidate = program_dir / fs::path(std::u8string(tool.begin(), tool.end()));
  std::error_code ec;
  if (fs::is_regular_file(candidate, ec)) {
    auto text = candidate.u8string();
    return std::string(text.begin(), text.end());
  }
  return std::string(tool);
}

std::vector<std::string> script_command(const fs::path& script, std::vector<std::string> args) {
  auto text = script.u8string();
  args.insert(args.begin(), std::string(text.begin(), text.end()));
  return args;
}

}  // namespace platform
