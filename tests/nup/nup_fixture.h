#pragma once
// The whole-file helpers, the temporary folder and the tree an unpack
// produced, for the package tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/file_bytes.h"
#include "common/nupgen.h"
#include "common/temp_dir.h"

namespace nuptest {

namespace fs = std::filesystem;

using test_support::read_bytes;
using test_support::write_bytes;
using test_support::write_text;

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
