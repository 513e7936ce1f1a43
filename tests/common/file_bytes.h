#pragma once
// Whole files as bytes, for byte-exact checks.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace test_support
