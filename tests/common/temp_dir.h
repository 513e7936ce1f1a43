#pragma once
// The tests' one temporary folder: a fresh folder per use, made with a unique
// name under the system's temporary folder (TMPDIR), removed with everything
// in it when it goes. `TempDirTest` gives a test fixture one in `m_dir`.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#ifdef _WIN32
#include <chrono>
#include <thread>
#endif

namespace test_support {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only by the one call that creates it.
    std::random_device random;
    for (;;) {
      char name[32];
      std::snprintf(name, sizeof name, "qm4-test-%08x", static_cast<unsigned>(random()));
      std::error_code ec;
      std::filesystem::path candidate = std::filesystem::temp_directory_path(ec) / name;
      if (!ec && std::filesystem::create_directory(candidate, ec)) {
        m_path = candidate;
        return;
      }
      if (ec) {
        std::fprintf(stderr, "cannot create a temporary folder %s: %s\n", candidate.string().c_str(),
                     ec.message().c_str());
        std::abort();
      }
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "qm4-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      // No test can run without its folder, and none may share another's.
      std::fprintf(stderr, "cannot create a temporary folder %s: %s\n", pattern.c_str(), std::strerror(errno));
      std::abort();
    }
    m_path = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
#ifdef _WIN32
    // A child that has just ended may hold its working folder a moment
    // longer (wine closes an ended process's handles after its end is seen;
    // on Windows a scanner may hold a new file): try again until it lets go.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ec && std::filesystem::exists(m_path) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ec.clear();
      std::filesystem::remove_all(m_path, ec);
    }
#endif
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
