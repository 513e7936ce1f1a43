// The build engine's output as the worker reads it: bytes cut into lines at
// arbitrary read boundaries, decoded, and read by the line protocol.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "setup/engine_lines.h"
#include "setup/line_protocol.h"

namespace {
void check(const std::string& line) {
  // Every line must be valid text for the page's events.
  if (!platform::is_valid_utf8(line) || line.find('\n') != std::string::npos) std::abort();
  if (!line.empty() && line.back() == '\r') std::abort();
  (void)nlohmann::ordered_json(line).dump();
  setup::LineEffect effect = setup::read_engine_line(line);
  if (line.starts_with("@progress ") && effect.logged) std::abort();
  if (effect.progress && !platform::is_valid_utf8(effect.progress->message)) std::abort();
  if (effect.error) (void)nlohmann::ordered_json(*effect.error).dump();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks where one read ends and the next begins.
  std::size_t cut = size > 0 ? static_cast<std::uint8_t>(bytes[0]) % (size + 1) : 0;
  setup::LineAssembler assembler;
  auto each = [](std::string line) {
    check(line);
    return true;
  };
  assembler.feed(bytes.substr(0, cut), each);
  assembler.feed(bytes.substr(cut), each);
  if (auto last = assembler.finish()) check(*last);
  return 0;
}
