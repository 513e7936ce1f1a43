#pragma once
// Free-space figures of a test's own, handed down where the disk's would be
// read, so a check that depends on them decides the same on every machine.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/fs.h"

namespace test_support {

// Every folder answers `bytes` (nothing: unknown).
inline platform::FreeSpaceProbe fixed_free_space(std::optional<std::uint64_t> bytes) {
  return [bytes](const std::filesystem::path&) { return bytes; };
}

// One probe handed down once (an App's) whose figures the test changes
// between calls: the disk's until the first set. Set them only while no call
// that reads them runs.
class FreeSpaceFigure {
 public:
  void set(std::optional<std::uint64_t> bytes) { m_fixed->emplace(bytes); }
  platform::FreeSpaceProbe probe() const {
    return
        [fixed = m_fixed](const std::filesystem::path& path) { return *fixed ? **fixed : platform::free_space(path); };
  }

 private:
  std::shared_ptr<std::optional<std::optional<std::uint64_t>>> m_fixed =
      std::make_shared<std::optional<std::optional<std::uint64_t>>>();
};

}  // namespace test_support
