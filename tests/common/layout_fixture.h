#pragma once
// Install layouts on disk for tests: a checkout (both repository markers) and
// a release package (the bundled interpreter's file).

#include <filesystem>
#include <stdexcept>

#include "common/file_bytes.h"
#include "core/layout.h"

namespace test_support {

inline void make_repo(const std::filesystem::path& dir) {
  write_text(dir / "qm4/recomp/qm4va2/config.py");
  write_text(dir / "third_party/jorv-recomp/runtime/CMakeLists.txt");
}

inline void make_release(const std::filesystem::path& launcher) { write_text(launcher / "tools/python/python.exe"); }

// The layout a command resolves for `launcher` and `config`. A test that needs
// one stops here when it cannot be resolved.
inline core::Layout layout_of(const std::filesystem::path& launcher, const core::Config& config = {}) {
  auto layout = core::resolve_layout(launcher, config);
  if (!layout) throw std::runtime_error("no layout for " + launcher.string() + ": " + layout.error());
  return *layout;
}

}  // namespace test_support
