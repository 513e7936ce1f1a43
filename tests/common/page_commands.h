#pragma once
// The commands the page's modules invoke, read from the page's sources at
// test time: every `invoke('name'` (with any of the three quote marks) in a
// .js file below page/. It grows with the page, so a command the page calls
// without a handler fails the test that compares it with the command table.

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "common/file_bytes.h"

namespace test_support {

// Command name -> the first file (relative to `page_dir`) that invokes it.
inline std::map<std::string, std::string> commands_the_page_invokes(
    const std::filesystem::path& page_dir = std::filesystem::path(QM4_SOURCE_DIR) / "page") {
  static const std::regex call(R"(\binvoke\s*\(\s*(['"`])([A-Za-z0-9_]+)\1)");
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(page_dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || !it->is_regular_file() || it->path().extension() != ".js") continue;
    const std::string text = read_bytes(it->path());
    for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m)
      found.emplace((*m)[2].str(), std::filesystem::relative(it->path(), page_dir).generic_string());
  }
  return found;
}

}  // namespace test_support
