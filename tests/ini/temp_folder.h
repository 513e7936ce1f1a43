#pragma once
// A fresh folder per test, with whole-file helpers for byte-exact checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/file_bytes.h"
#include "common/temp_dir.h"

class TempFolderTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& bytes) { test_support::write_bytes(m_dir / name, bytes); }
  std::string read(const std::string& name) { return test_support::read_bytes(m_dir / name); }
  test_support::TempDir m_temp;
  const std::filesystem::path& m_dir = m_temp.path();
};
