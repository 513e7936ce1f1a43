/*
 * Finds the code patches in a mod folder and reduces each to a label, a content hash and the build
 * id it is meant for. Binary patches take their id from the file name and go through read_ips,
 * which feeds the same buffers to IpsCheck and to the hash. Text patches are read whole and take
 * their id from a directive that parse_text_patch looks for. Files that fail a check are skipped
 * without a report, and the order of the result matters because rebuild hashes depend on it.
 */
#include "mods/patches.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>

#include "mods/mod_files.h"
#include "mods/module_ids.h"
#include "mods/text.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/text.h"

namespace mods {

// Works as a state machine whose whole state is in the members, so a piece may end at any byte.
// Once the end mark is found or the header is wrong, further input is ignored.
void IpsCheck::feed(std::string_view piece) {
  while (!piece.empty() && m_stage != Stage::ended && !m_broken) {
    if (m_body_left > 0) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(m_body_left, piece.size()));
      m_body_left -= n;
      piece.remove_prefix(n);
      continue;
    }
    // A record starts with its offset, which may be the end mark instead; the
    // two size bytes are only wanted once it is not.
    const std::size_t want = m_stage == Stage::header ? 5 : m_head.size() < m_width ? m_width : m_width + 2;
    // m_head may already hold bytes from an earlier piece, so only the missing ones are taken. If
    // the piece runs out first, the loop stops and the next call goes on from there.
    const std::size_t take = std::min(want - m_head.size(), piece.size());
    m_head.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (m_head.size() < want) break;
    if (m_stage == Stage::header) {
      if (m_head == "IPS32") {
        m_width = 4;
        m_end_mark = "EEOF";
      } else if (m_head == "PATCH") {
        m_width = 3;
        m_end_mark = "EOF";
      } else {
        m_broken = true;
      }
      m_stage = Stage::records;
      m_head.clear();
    } else if (m_head.size() == m_width) {
      // When this is not the end mark, m_head is kept and the next pass asks for two more bytes:
      // for width 3, `want` goes from 3 to 5.
      if (m_head == m_end_mark) m_stage = Stage::ended;
    } else {
      // The size is big-endian: the bytes 01 02 give 258.
      auto size = (std::size_t(static_cast<unsigned char>(m_head[m_width])) << 8) |
                  static_cast<unsigned char>(m_head[m_width + 1]);
      m_body_left = size == 0 ? 3 : size;  // a run record: its length and the byte
      ++m_records;
      m_head.clear();
    }
  }
}

// A patch cut off inside a record never reaches Stage::ended, so it is not valid even if no byte
// in it was wrong.
bool IpsCheck::valid() const { return !m_broken && m_stage == Stage::ended && m_records >= 1; }

bool is_valid_ips(std::string_view bytes) {
  IpsCheck check;
  check.feed(bytes);
  return check.valid();
}

// Goes through the lines once, with `counting` switched by the directives. The id may stand before
// or after the patch lines, and the last valid one wins; it keeps the case it was written in.
std::optional<std::string> parse_text_patch(std::string_view text) {
  std::optional<std::string> build_id;
  bool counting = false;
  std::size_t patch_lines = 0;
  for_each_line(text, [&](std::string_view raw) {
    // Comments end a line outside quoted stretches.
    bool quoted = false;
    std::size_t cut = raw.size();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      // A quote after a backslash does not open or close a stretch, so a `#` that follows it
      // inside a string is still text.
      if (c == '"' && (i == 0 || raw[i - 1] != '\\')) {
        quoted = !quoted;
      } else if (!quoted && (c == '#' || (c == '/' && i + 1 < raw.size() && raw[i + 1] == '/'))) {
        cut = i;
        break;
      }
    }
    std::string_view line = platform::trim_white_space(raw.substr(0, cut));
    if (line.empty()) return true;
    if (line.front() == '@') {
      std::string name = platform::ascii_lower(line.substr(1));
      if (name.starts_with("nsobid-")) {
        // Cut from `line`, not from the lowercased `name`; 8 is the length of "@nsobid-" with its
        // at sign.
        std::string_view id = platform::trim_white_space(std::string_view(line).substr(8));
        if (is_build_id_text(id)) build_id = std::string(id);
      } else if (name == "enabled") {
        counting = true;
      } else if (name == "disabled") {
        counting = false;
      } else if (name == "stop") {
        // Returning false ends the walk, so an id or patch line further down is not seen.
        return false;
      }
      return true;
    }
    if (counting && split_white_space(line).size() >= 2) ++patch_lines;
    return true;
  });
  if (patch_lines == 0 || !build_id) return std::nullopt;
  return build_id;
}

namespace {

struct ReadIps {
  bool valid = false;
  std::string sha256;
};

// An IPS file checked and hashed in one pass, a buffer at a time; nothing
// when it cannot be read or is larger than PATCH_FILE_CAP.
std::optional<ReadIps> read_ips(const fs::path& path) {
  auto file = platform::File::open_read(path);
  if (!file || file->opened_size() > PATCH_FILE_CAP) return std::nullopt;
  file->read_in_order();
  platform::Sha256 digest;
  if (!digest.ready()) return std::nullopt;
  constexpr std::size_t BUFFER_BYTES = 256u << 10;
  auto buffer = std::make_unique_for_overwrite<char[]>(BUFFER_BYTES);
  IpsCheck check;
  std::uint64_t total = 0;
  for (;;) {
    auto n = file->read(buffer.get(), BUFFER_BYTES);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    total += *n;
    if (total > PATCH_FILE_CAP) return std::nullopt;  // grew while being read
    const std::string_view piece(buffer.get(), *n);
    check.feed(piece);
    digest.update(piece);
  }
  // The hash covers the whole file, including bytes after the end mark that the check ignores, so
  // a change there still changes the hash.
  return ReadIps{check.valid(), digest.finish_hex()};
}

}  // namespace

std::vector<CodePatch> collect_code_patches(const fs::path& mod, std::string_view folder) {
  std::vector<fs::path> folders;
  for (const fs::path& candidate : title_paths(mod, "exefs"))
    if (is_dir(candidate)) folders.push_back(candidate);
  const fs::path patches = mod / "atmosphere" / "exefs_patches";
  if (is_dir(patches)) {
    std::vector<fs::path> subs;
    std::error_code ec;
    fs::directory_iterator it(patches, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) subs.push_back(it->path());
    }
    // Directory iteration has no specified order; without the sort the same files could give a
    // different patch order and so a different rebuild hash.
    std::sort(subs.begin(), subs.end());
    folders.insert(folders.end(), subs.begin(), subs.end());
    // Loose files directly in exefs_patches come after those of its subfolders.
    folders.push_back(patches);
  }

  std::vector<CodePatch> found;
  std::set<fs::path> seen;
  for (const fs::path& dir : folders) {
    for (const fs::path& file : files_in(dir)) {
      if (!first_visit(seen, file)) continue;
      std::string extension = extension_lower(file);
      if (extension != "ips" && extension != "pchtxt") continue;
      std::optional<std::string> build_id;
      std::string digest;
      if (extension == "ips") {
        std::string stem = platform::ascii_lower(stem_of(file));
        // The name is checked before the file is opened, so an IPS file not named after a build id
        // costs no read.
        if (!is_build_id_text(stem)) continue;
        auto read = read_ips(file);
        if (!read || !read->valid) continue;
        build_id = std::move(stem);
        digest = std::move(read->sha256);
      } else {
        auto bytes = read_whole_file(file);
        if (!bytes) continue;
        build_id = parse_text_patch(platform::utf8_lossy(*bytes));
        // Hashes the raw bytes, not the converted text, so the hash stands for the file as it is
        // on disk.
        digest = platform::sha256_hex(*bytes);
      }
      if (!build_id) continue;
      found.push_back({fmt::format("{}:{}", folder, name_text(file)), std::move(digest), std::move(*build_id)});
    }
  }
  return found;
}

}  // namespace mods
