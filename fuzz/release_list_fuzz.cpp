// The release service's answer is outside input: any bytes must give a
// release or one of the check's error texts, and never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text.h"
#include "update/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto release = update::read_release_list(bytes);
  if (release && release->version.empty() && !bytes.empty() && bytes.front() == '[') std::abort();
  (void)update::parse_version(bytes);
  // The lossy form of any bytes is well-formed, and well-formed bytes stay as they are.
  std::string lossy = platform::utf8_lossy(bytes);
  if (!platform::is_valid_utf8(lossy)) std::abort();
  if (platform::is_valid_utf8(bytes) && lossy != bytes) std::abort();
  return 0;
}
