#pragma once
// The small programs under tests/support, built beside the test programs, and
// copies of them under the names a layout looks for.

#include <filesystem>
#include <string>

namespace test_support {

#ifdef _WIN32
inline constexpr const char* EXE_SUFFIX = ".exe";
#else
inline constexpr const char* EXE_SUFFIX = "";
#endif

inline std::filesystem::path support_program(const std::string& name) {
  return std::filesystem::path(QM4_SUPPORT_DIR) / (name + EXE_SUFFIX);
}

// A copy, not a link: the copy's own name is what the program sees as its name.
inline void install_support_program(const std::string& name, const std::filesystem::path& target) {
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(support_program(name), target, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace test_support
