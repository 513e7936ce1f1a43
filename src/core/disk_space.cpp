/*
 * Turns a free-space reading into either nothing or a finished refusal for the player.
 * check_disk_space takes the reading through the probe it is given and disk_space_refusal decides
 * on exact bytes, so rounding affects the wording alone.
 */
#include "core/disk_space.h"

#include <fmt/format.h>

#include <cmath>

#include "core/layout.h"
#include "core/text.h"
#include "platform/fs.h"

namespace core {

namespace {

// Whole GiB, an exact half going to the even neighbour (2.5 reads 2).
std::uint64_t whole_gib(std::uint64_t bytes) {
  // nearbyint follows the current rounding mode; the half-to-even rule holds under the default
  // one.
  return static_cast<std::uint64_t>(std::nearbyint(static_cast<double>(bytes) / 1073741824.0));
}

}  // namespace

std::optional<std::string> disk_space_refusal(std::optional<std::uint64_t> free, std::uint64_t need,
                                              std::string_view what, std::string_view shown_folder) {
  if (!free || *free >= need) return std::nullopt;
  // Needing 5.2 GiB with 2.5 GiB free reads "about 5 GB" and "only 2 GB".
  return fmt::format(
      "Not enough disk space: {} needs about {} GB, and only {} GB is free where it goes ({}). Free some space or "
      "choose another folder on the Game files step.",
      what, whole_gib(need), whole_gib(*free), shown_folder);
}

std::optional<std::string> check_disk_space(const std::filesystem::path& folder, std::uint64_t need,
                                            std::string_view what, const platform::FreeSpaceProbe& free_space) {
  return disk_space_refusal(free_space(folder), need, what, core::display_path(folder));
}

}  // namespace core
