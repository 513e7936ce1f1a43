#pragma once
// The free-space check before big writes (a build, a package import).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace core {

// Nothing when the free space at `folder` (as `free_space` reads it) is
// unknown or at least `need` bytes, else the refusal that names `what` and
// both sizes in GB.
std::optional<std::string> check_disk_space(const std::filesystem::path& folder, std::uint64_t need,
                                            std::string_view what,
                                            const platform::FreeSpaceProbe& free_space = platform::free_space);

// The same decision for a known free figure; `shown_folder` as the page shows it.
std::optional<std::string> disk_space_refusal(std::optional<std::uint64_t> free, std::uint64_t need,
                                              std::string_view what, std::string_view shown_folder);

}  // namespace core
