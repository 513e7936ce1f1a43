#pragma once
// The common temporary-folder fixture, with files named relative to it.

#include <string>

#include "common/file_bytes.h"
#include "common/temp_dir.h"

class TempFolderTest : public test_support::TempDirTest {
 protected:
  void write(const std::string& name, const std::string& bytes) { test_support::write_bytes(m_dir / name, bytes); }
  std::string read(const std::string& name) { return test_support::read_bytes(m_dir / name); }
};
