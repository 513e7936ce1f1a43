#pragma once
// The tests' one temporary folder: a fresh folder per use, made with a unique
// name under the system's temporary folder (TMPDIR), removed with everything
// in it when it goes. `TempDirTest` gives a test fixture one in `m_dir`.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm4-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      // No test can run without its folder, and none may share another's.
      std::fprintf(stderr, "cannot create a temporary folder %s: %s\n", pattern.c_str(), std::strerror(errno));
      std::abort();
    }
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// A fixture whose tests each get a fresh folder `m_dir`.
class TempDirTest : public ::testing::Test {
 protected:
  TempDir m_temp;
  const std::filesystem::path m_dir = m_temp.path();
};

}  // namespace test_support
