#pragma once
// Every free-space answer is a fixed figure for one scope, so a check that
// depends on it decides the same on every machine.

#include <cstdint>

#include "platform/fs.h"

namespace test_support {

class ScopedFreeSpace {
 public:
  explicit ScopedFreeSpace(std::uint64_t bytes) { platform::set_free_space_for_tests(bytes); }
  ScopedFreeSpace(const ScopedFreeSpace&) = delete;
  ScopedFreeSpace& operator=(const ScopedFreeSpace&) = delete;
  ~ScopedFreeSpace() { platform::clear_free_space_for_tests(); }
};

}  // namespace test_support
