#include "platform/tools.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string_view program_for(std::string_view tool) {
  if (tool == "curl.exe") return "curl";
  // GNU tar cannot read zip archives; libarchive's tar can, with the same flags.
  if (tool == "tar.exe") return "bsdtar";
  return tool;
}

}  // namespace

fs::path system_program_dir() { return "/usr/bin"; }

std::string system_tool_path(std::string_view tool, const fs::path& program_dir) {
  std::string program(program_for(tool));
  fs::path candidate = program_dir / program;
  std::error_code ec;
  if (fs::is_regular_file(candidate, ec)) return candidate.string();
  return program;
}

std::vector<std::string> script_command(const fs::path& script, std::vector<std::string> args) {
  args.insert(args.begin(), {SCRIPT_SHELL, script.string()});
  return args;
}

}  // namespace platform
