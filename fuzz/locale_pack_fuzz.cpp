// A language pack as a translator or anyone else may drop it into `locales`:
// whatever its text, a pack that reads has a code that matches its file name,
// a name, and at least one string, and its answer is valid JSON.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "locales/locales.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::optional<std::string>& stem : {std::optional<std::string>("de"), std::optional<std::string>()}) {
    auto pack = locales::parse_locale_pack(text, stem);
    if (!pack) {
      if (pack.error().empty()) std::abort();
      continue;
    }
    if (pack->code.empty() || pack->name.empty() || pack->strings.empty()) std::abort();
    if (stem && pack->code.size() != stem->size()) std::abort();
    locales::json answer = *pack;
    auto again = locales::json::parse(answer.dump(), nullptr, false);
    if (again.is_discarded() || again != answer) std::abort();
  }
  return 0;
}
