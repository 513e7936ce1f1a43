// The launcher settings reader and the text helpers of the install layout,
// fed arbitrary bytes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config.h"
#include "core/layout.h"
#include "core/text.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto config = core::parse_config(text)) {
    // What was read is written back in a form that reads the same.
    if (core::parse_config(core::render_config(*config)) != config) std::abort();
    // The strict reader accepts nothing the page's argument reader would refuse.
    auto tree = nlohmann::ordered_json::parse(text, nullptr, false);
    if (tree.is_discarded()) std::abort();
    auto again = core::config_from_json(tree);
    if (!again || *again != *config) std::abort();
  }

  std::string lossy = platform::utf8_lossy(text);
  if (!platform::is_valid_utf8(lossy)) std::abort();
  if (platform::is_valid_utf8(text) && lossy != text) std::abort();

  std::string_view trimmed = core::trim_setting(text);
  if (trimmed.size() > text.size() || text.find(trimmed) == std::string_view::npos) std::abort();
  if (core::trim_setting(trimmed) != trimmed) std::abort();
  return 0;
}
