// supported_builds.txt as the project ships it, or damaged: every entry must
// still be a 40-digit upper-case id with a one-word label.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/dump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& build : setup::parse_supported_builds(text)) {
    if (build.id.size() != 40) std::abort();
    for (char c : build.id) {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) std::abort();
    }
    if (build.label.find_first_of(" \t\n\r#") != std::string::npos) std::abort();
  }
  return 0;
}
