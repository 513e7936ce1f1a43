#pragma once
// The system programs that do the work of the tools the launcher knows by
// their Windows names: curl for "curl.exe", libarchive's bsdtar for "tar.exe"
// and the POSIX shell for the scripts "cmd.exe" would run. Subsystems name
// the tool; only this file knows where the program is.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The folder of the system's own programs (the system tool folder): /usr/bin.
std::filesystem::path system_program_dir();

// The program to run for a tool known by its Windows name ("curl.exe" is
// curl, "tar.exe" is bsdtar; another name stands for itself): the file in the
// program folder given when it is a file there (links followed), else the
// bare name for a search of PATH.
std::string system_tool_path(std::string_view tool, const std::filesystem::path& program_dir);

// The interpreter of the launcher's scripts (a play script, the developer's
// environment script), in the place of cmd.exe; the script is its argument.
inline constexpr const char* SCRIPT_SHELL = "/bin/sh";

// The command that runs a launcher script (a play script) with its arguments:
// the script as an argument of the script interpreter here; on Windows the
// script itself, which the process layer starts in cmd.exe.
std::vector<std::string> script_command(const std::filesystem::path& script, std::vector<std::string> args);

}  // namespace platform
