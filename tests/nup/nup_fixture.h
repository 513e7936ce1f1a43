#pragma once
// A temporary folder per test, with helpers to write packages into it and
// read back what an unpack produced.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/nupgen.h"
#include "common/temp_dir.h"

namespace nuptest {

namespace fs = std::filesystem;

using TempDir = test_support::TempDir;

inline std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline fs::path write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

// Every path below `root`, relative, folders with a trailing slash.
inline std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    out.insert(it->is_directory() ? rel + "/" : rel);
  }
  return out;
}

}  // namespace nuptest
