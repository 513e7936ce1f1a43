#pragma once
// Where a command test's launcher and settings live: folders of its own, so
// no test reads or writes the settings of whoever runs it, and none changes
// the process's environment to say so.

#include <filesystem>

#include "core/config.h"

namespace test_support {

// `launcher` and `config/org.qm4va2.launcher` in `root`; neither is made.
inline core::Places places_in(const std::filesystem::path& root) {
  return core::Places{root / "launcher", root / "config" / "org.qm4va2.launcher"};
}

}  // namespace test_support
