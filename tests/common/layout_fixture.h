#pragma once
// Install layouts on disk for tests: a checkout (both repository markers) and
// a release package (the bundled interpreter's file).

#include <filesystem>

#include "common/file_bytes.h"

namespace test_support {

inline void make_repo(const std::filesystem::path& dir) {
  write_text(dir / "qm4/recomp/qm4va2/config.py");
  write_text(dir / "third_party/jorv-recomp/runtime/CMakeLists.txt");
}

inline void make_release(const std::filesystem::path& launcher) { write_text(launcher / "tools/python/python.exe"); }

}  // namespace test_support
