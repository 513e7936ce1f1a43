// The build engine's step file, possibly caught half-written.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = setup::parse_step_file(text);
  auto steps = setup::setup_steps(file, size % 2 == 0);
  // The parity of the length sets the flag: size 4 must give 7 steps and size 3 must give 9,
  // however damaged the text is.
  if (steps.size() != (size % 2 == 0 ? 7u : 9u)) std::abort();
  return 0;
}
