#pragma once
// The tests' one way to write and read whole files, byte for byte.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

// Writes `bytes` as the whole file, making its folders first.
inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A small text file (a marker, a script, a setting), its folders made first;
// "x" when only its presence matters.
inline void write_text(const std::filesystem::path& file, const std::string& text = "x") { write_bytes(file, text); }

// The whole file; empty when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace test_support
