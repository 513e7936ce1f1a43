// The player's launch.env and the frame-rate value of vemo.ini, both written
// by hand: any bytes must give names without "=" and the known frame rates.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "play/command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [name, value] : play::parse_launch_env(text))
    if (name.find('=') != std::string::npos || name.find('\n') != std::string::npos ||
        value.find('\n') != std::string::npos)
      std::abort();
  auto [fps, hz] = play::fps_for(std::string(text));
  if (fps != hz && !(fps == "0" && hz == "30")) std::abort();
  int rate = std::atoi(fps.c_str());
  if (fps != "0" && (rate < 31 || rate > 240)) std::abort();
  return 0;
}
