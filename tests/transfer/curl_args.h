#pragma once
// Questions about a curl argument list that matter to a test, so a test pins
// an option and its value without restating the whole list.

#include <algorithm>
#include <string>
#include <vector>

namespace test_support {

// Whether `option` is there, immediately followed by `value`.
inline bool has_option(const std::vector<std::string>& argv, const std::string& option, const std::string& value) {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == option && argv[i + 1] == value) return true;
  return false;
}

// Whether the flag `option` is there.
inline bool has_flag(const std::vector<std::string>& argv, const std::string& option) {
  return std::find(argv.begin(), argv.end(), option) != argv.end();
}

}  // namespace test_support
