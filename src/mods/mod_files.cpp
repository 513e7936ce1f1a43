/*
 * Small file helpers shared by the mod readers: where to search, how to list and read, and how to
 * take names apart. Failures turn into plain values such as false, an empty name or a shorter
 * list, except in the whole-file read, which returns its error text.
 */
#include "mods/mod_files.h"

#include <algorithm>
#include <system_error>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"

namespace mods {

std::array<fs::path, 4> title_paths(const fs::path& mod, std::string_view leaf) {
  return {mod / leaf, mod / "atmosphere" / "contents" / TITLE_ID / leaf, mod / "contents" / TITLE_ID / leaf,
          mod / TITLE_ID / leaf};
}

Result<std::string> read_whole_file(const fs::path& path, std::size_t max_bytes) {
  auto bytes = platform::read_file_at_most(path, max_bytes);
  if (!bytes) return std::unexpected(bytes.error().reason());
  return std::move(*bytes);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A listing error ends the loop, and the files found so far are still returned. Each entry's
  // type has its own error code, so one unreadable entry is skipped without stopping the rest.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool first_visit(std::set<fs::path>& seen, const fs::path& file) {
  std::error_code ec;
  fs::path key = fs::canonical(file, ec);
  // Two links to one file share a canonical path and count once. When that path cannot be had, the
  // file's own path stands in, so that such files are not taken for each other.
  return seen.insert(ec ? file : key).second;
}

std::string name_text(const fs::path& file) {
  std::string name = platform::to_utf8(file.filename());
  return platform::is_valid_utf8(name) ? name : std::string();
}

std::string extension_lower(const fs::path& file) {
  std::string name = platform::to_utf8(file.filename());
  auto dot = name.rfind('.');
  // "A.b.IPS" gives "ips", and ".ips" also gives "ips", with an empty stem.
  return dot == std::string::npos ? std::string() : platform::ascii_lower(std::string_view(name).substr(dot + 1));
}

std::string stem_of(const fs::path& file) {
  std::string name = platform::to_utf8(file.filename());
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace mods
