// The output of the developer's environment script.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/tools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input has no closing NUL, so the view carries its length.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [name, path] : setup::parse_env_tool_lines(text)) {
    // A bar fails the check only in a name; a path may hold one, but neither may span lines.
    if (name.find('|') != std::string::npos || name.find('\n') != std::string::npos) std::abort();
    if (path.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
