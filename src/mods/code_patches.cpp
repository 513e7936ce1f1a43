/*
 * Finds the code patches and cheats a mod carries, reads build ids from module headers, and
 * decides which modules need rebuilding. load_module_ids supplies the ids that match_module and
 * collect_cheats compare against. collect_code_patches gathers IPS and text patches, each with a
 * label, a hash and a build id. rebuild_modules takes patches already paired with modules, hashes
 * them per module and compares the result with the hashes recorded in the game's build folder. The
 * collectors skip a file they cannot read instead of failing.
 */
#include "mods/code_patches.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "core/layout.h"
#include "mods/text.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "setup/dump.h"

namespace mods {

namespace {

// Reads four bytes, lowest first; the caller must make sure that at + 4 lies within the text. The
// cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher
// bits.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

bool all_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), platform::is_hex_digit); }

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The entries of a folder that are files (links followed), sorted by name.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps one unreadable entry from ending the walk; an error in ec does
    // end it, and the files found so far are kept.
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the collected patches and cheats come out in a
  // repeatable order.
  std::sort(files.begin(), files.end());
  return files;
}

// A file met once per mod: its canonical path, else the path as found.
bool first_visit(std::set<fs::path>& seen, const fs::path& file) {
  std::error_code ec;
  fs::path key = fs::canonical(file, ec);
  return seen.insert(ec ? file : key).second;
}

std::string name_text(const fs::path& file) {
  std::string name = platform::to_utf8(file.filename());
  return platform::is_valid_utf8(name) ? name : std::string();
}

std::string extension_lower(const fs::path& file) {
  std::string name = platform::to_utf8(file.filename());
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : platform::ascii_lower(std::string_view(name).substr(dot + 1));
}

std::string stem_of(const fs::path& file) {
  std::string name = platform::to_utf8(file.filename());
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

fs::path in_title(const fs::path& mod, std::string_view root, std::string_view leaf) {
  return mod / root / "contents" / TITLE_ID / leaf;
}

// `leaf`, then `leaf` in the three title-id folders of a mod.
std::array<fs::path, 4> title_paths(const fs::path& mod, std::string_view leaf) {
  return {mod / leaf, in_title(mod, "atmosphere", leaf), mod / "contents" / TITLE_ID / leaf, mod / TITLE_ID / leaf};
}

}  // namespace

bool is_build_id_text(std::string_view text) { return text.size() >= 16 && all_hex(text); }

std::optional<ModuleHeader> read_module_header(std::string_view bytes) {
  // 96 bytes are exactly enough for the 32-byte build id that starts at 0x40, and the two fields
  // read for text_end lie before it.
  if (bytes.size() < 96 || bytes.substr(0, 4) != "NSO0") return std::nullopt;
  ModuleHeader header;
  header.build_id = platform::hex_lower(bytes.substr(0x40, 32));
  // Widened before adding, so two large 32-bit fields cannot wrap around; 0x1000 and 0x2000 give
  // 0x3000.
  header.text_end = std::uint64_t(le32(bytes, 0x14)) + le32(bytes, 0x18);
  return header;
}

ModuleIds load_module_ids(const core::Layout& layout, bool game_running) {
  const fs::path& repo = layout.repo;
  ModuleIds ids;
  ids.root = layout.game;

  // The game's own ExeFS folder, else the chosen dump's.
  std::optional<fs::path> exefs;
  {
    fs::path own = layout.release() ? ids.root / "exefs" : repo / "game" / "dump" / "exefs";
    std::error_code ec;
    if (fs::is_regular_file(own / "main", ec)) {
      exefs = own;
    } else if (auto context = setup::load_build_context(layout)) {
      exefs = context->exefs;
    }
  }

  if (exefs) {
    for (std::string_view module : MODULE_NAMES) {
      auto head = platform::read_file_head(*exefs / module, 96);
      if (!head) continue;
      auto header = read_module_header(*head);
      if (!header) continue;
      ids.build_ids[std::string(module)] = header->build_id;
      if (module == "main") ids.main_text_end = header->text_end;
    }
  }
  // Without a readable main, the first supported build stands in. Its id is padded because
  // match_module and collect_cheats accept only 64-digit ids: a 40-digit id gains 24 zeros.
  // main_text_end is not set on this path.
  if (!ids.build_ids.contains("main")) {
    auto builds = setup::read_supported_builds(repo);
    if (!builds.empty()) {
      std::string id = platform::ascii_lower(builds.front().id);
      if (id.size() < 64) id.append(64 - id.size(), '0');
      ids.build_ids["main"] = id;
    }
  }
  ids.game_running = game_running;
  return ids;
}

// Checks the record structure of an IPS stream that may arrive cut at any byte. Partial fields
// wait in m_head and outstanding body bytes are counted in m_body_left, so the result does not
// depend on how the stream is split. Input after the end mark, or after a wrong header, is
// ignored.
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
      // When this is not the end mark the offset stays in m_head, and the next round appends the
      // size bytes to it.
      if (m_head == m_end_mark) m_stage = Stage::ended;
    } else {
      // The size is big-endian: after offset 00 10 00, the bytes 01 02 mean 258 body bytes to
      // skip, while 00 00 means three more bytes.
      auto size = (std::size_t(static_cast<unsigned char>(m_head[m_width])) << 8) |
                  static_cast<unsigned char>(m_head[m_width + 1]);
      m_body_left = size == 0 ? 3 : size;  // a run record: its length and the byte
      ++m_records;
      m_head.clear();
    }
  }
}

// A file cut short never reaches the end mark, and a mark with no record before it does not count
// as a patch.
bool IpsCheck::valid() const { return !m_broken && m_stage == Stage::ended && m_records >= 1; }

bool is_valid_ips(std::string_view bytes) {
  IpsCheck check;
  check.feed(bytes);
  return check.valid();
}

// Returns the build id only when at least one patch line was counted. A later valid id replaces an
// earlier one, and the id keeps the letter case of the file; match_module lowers it when
// comparing.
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
      // A quote right after a backslash does not toggle the state, so "//" or "#" inside a quoted
      // string with escaped quotes is kept.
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
        std::string_view id = platform::trim_white_space(std::string_view(line).substr(8));
        if (is_build_id_text(id)) build_id = std::string(id);
      } else if (name == "enabled") {
        counting = true;
      } else if (name == "disabled") {
        counting = false;
      } else if (name == "stop") {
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

// Compares in lower case and takes the first module that fits. A 64-digit id must be equal; one of
// 40 to 63 digits need only be a prefix; one of 16 to 39 must also be followed by nothing but
// zeros. So a 32-digit id matches a module id made of those digits and 32 zeros, but not one whose
// tail holds other digits.
std::optional<std::string> match_module(std::string_view build_id, const ModuleIds& ids) {
  std::string b = platform::ascii_lower(platform::trim_white_space(build_id));
  if (!is_build_id_text(b) || b.size() > 64) return std::nullopt;
  for (const auto& [module, id_text] : ids.build_ids) {
    std::string id = platform::ascii_lower(platform::trim_white_space(id_text));
    if (id.size() != 64 || !all_hex(id)) continue;
    if (b.size() == 64) {
      if (b == id) return module;
      continue;
    }
    if (!id.starts_with(b)) continue;
    std::string_view rest = std::string_view(id).substr(b.size());
    if (b.size() >= 40 || rest.find_first_not_of('0') == std::string_view::npos) return module;
  }
  return std::nullopt;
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
    // Both get the same bytes, and reading goes on after the end mark, so the hash covers the
    // whole file.
    check.feed(piece);
    digest.update(piece);
  }
  return ReadIps{check.valid(), digest.finish_hex()};
}

}  // namespace

// Searches the title folders first, then the sorted subfolders of exefs_patches, then that folder
// itself; deeper folders are not entered. Files that are not patches, cannot be read or carry no
// usable build id are left out without an error.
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
    std::sort(subs.begin(), subs.end());
    folders.insert(folders.end(), subs.begin(), subs.end());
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
        if (!is_build_id_text(stem)) continue;
        auto read = read_ips(file);
        if (!read || !read->valid) continue;
        build_id = std::move(stem);
        digest = std::move(read->sha256);
      } else {
        auto bytes = read_whole_file(file);
        if (!bytes) continue;
        build_id = parse_text_patch(platform::utf8_lossy(*bytes));
        // Hashes the raw bytes rather than the lossily decoded text, in which different files
        // could look alike.
        digest = platform::sha256_hex(*bytes);
      }
      if (!build_id) continue;
      found.push_back({fmt::format("{}:{}", folder, name_text(file)), std::move(digest), std::move(*build_id)});
    }
  }
  return found;
}

std::vector<fs::path> cheat_dirs(const fs::path& mod) {
  std::vector<fs::path> dirs;
  for (const fs::path& candidate : title_paths(mod, "cheats"))
    if (is_dir(candidate)) dirs.push_back(candidate);
  return dirs;
}

// Walks instructions of three words, or four for an 8-byte value. The first one with another type,
// width or region, or an address at or past main_text_end, turns the whole cheat into "memory".
CheatClass classify_cheat(const std::vector<std::uint32_t>& words, std::uint64_t main_text_end) {
  CheatClass memory{"memory", {}};
  std::vector<CheatWrite> writes;
  std::size_t at = 0;
  while (at < words.size()) {
    std::uint32_t w = words[at];
    if ((w >> 28) != 0) return memory;
    unsigned width = (w >> 24) & 0xF;
    if (width != 1 && width != 2 && width != 4 && width != 8) return memory;
    std::size_t count = width == 8 ? 4 : 3;
    if (words.size() - at < count) return memory;
    unsigned region = (w >> 20) & 0xF;
    std::uint64_t address = (std::uint64_t(w & 0xFF) << 32) | words[at + 1];
    if (region != 0 || address >= main_text_end) return memory;
    std::uint64_t value = width == 8 ? (std::uint64_t(words[at + 2]) << 32) | words[at + 3] : words[at + 2];
    CheatWrite write{address + 0x100, {}};
    // Bytes go out lowest first: width 2 with value 0x1234 gives 34 12, and higher bits of the
    // value are dropped.
    for (unsigned i = 0; i < width; ++i) write.bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    writes.push_back(std::move(write));
    at += count;
  }
  if (writes.empty()) return memory;
  return {"code", std::move(writes)};
}

std::vector<Cheat> parse_cheat_file(std::string_view text, std::string_view file, std::uint64_t main_text_end,
                                    const std::set<std::string>& enabled) {
  std::vector<Cheat> cheats;
  std::optional<Cheat> current;
  // Closes the current group: one with no words is dropped, the rest are classified and stored.
  // Enabling goes by title alone, so equal titles share one setting.
  auto finish = [&] {
    if (current && !current->words.empty()) {
      CheatClass c = classify_cheat(current->words, main_text_end);
      current->kind = std::move(c.kind);
      current->writes = std::move(c.writes);
      current->enabled = enabled.contains(current->title);
      cheats.push_back(std::move(*current));
    }
    current.reset();
  };
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = platform::trim_white_space(raw);
    if (line.empty() || line.starts_with("#") || line.starts_with("//")) return true;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      finish();
      std::string_view title = platform::trim_white_space(line.substr(1, line.size() - 2));
      if (!title.empty()) current = Cheat{std::string(title), {}, "", false, std::string(file), {}};
      return true;
    }
    if (!current) return true;
    line = line.substr(0, line.find('#'));
    line = line.substr(0, line.find("//"));
    // Other tokens are skipped in silence; eight hex digits always fit in 32 bits, so stoul cannot
    // fail on the ones kept.
    for (std::string_view token : split_white_space(line))
      if (token.size() == 8 && all_hex(token))
        current->words.push_back(static_cast<std::uint32_t>(std::stoul(std::string(token), nullptr, 16)));
    return true;
  });
  finish();
  return cheats;
}

// This text is what collect_cheats hashes, so a change of format changes the hash of each code
// cheat. A write at 0x1100 of 1f 20 03 d5 reads "1100:1f2003d5".
std::string cheat_write_text(const std::vector<CheatWrite>& writes) {
  std::string text;
  for (const CheatWrite& write : writes)
    text += fmt::format("{:x}:{}\n", write.offset, platform::hex_lower(write.bytes));
  return text;
}

ModCheats collect_cheats(const fs::path& mod, std::string_view folder, const ModuleIds& ids,
                         const std::set<std::string>& enabled) {
  ModCheats out;
  std::optional<std::string> main_id;
  if (auto it = ids.build_ids.find("main"); it != ids.build_ids.end())
    main_id = platform::ascii_lower(platform::trim_white_space(it->second));
  std::set<fs::path> seen;
  for (const fs::path& dir : cheat_dirs(mod)) {
    for (const fs::path& file : files_in(dir)) {
      if (extension_lower(file) != "txt") continue;
      std::string stem = platform::ascii_lower(platform::trim_white_space(stem_of(file)));
      if (!is_build_id_text(stem)) continue;
      if (main_id && !(main_id->size() == 64 && stem.size() <= 64 && main_id->starts_with(stem))) continue;
      // Marked as seen only after the name tests, so a rejected alias does not hide the same file
      // under a fitting name.
      if (!first_visit(seen, file)) continue;
      auto bytes = read_whole_file(file);
      if (!bytes) continue;
      std::string name = name_text(file);
      auto cheats = parse_cheat_file(platform::utf8_lossy(*bytes), name, ids.main_text_end, enabled);
      for (Cheat& cheat : cheats) {
        if (main_id && cheat.enabled && cheat.kind == "code")
          out.main_patches.push_back({fmt::format("{}:{}#{}", folder, name, cheat.title),
                                      platform::sha256_hex(cheat_write_text(cheat.writes)), ids.build_ids.at("main")});
        out.cheats.push_back(std::move(cheat));
      }
    }
  }
  return out;
}

// The order of the list counts, as the lines are joined before hashing. An empty list gives an
// empty string, which rebuild_modules treats the same as no record.
std::string patch_set_hash(const std::vector<const CodePatch*>& patches) {
  if (patches.empty()) return {};
  std::string text;
  for (const CodePatch* patch : patches) text += patch->label + "\t" + patch->sha256 + "\n";
  return platform::sha256_hex(text);
}

// Text that is not the expected JSON gives an empty map, and entries that are not strings are
// skipped; a module with patches then counts as changed.
std::map<std::string, std::string> parse_applied(std::string_view text) {
  std::map<std::string, std::string> applied;
  auto doc = core::read_json(text);
  if (!doc || !doc->is_object()) return applied;
  auto modules = doc->find("modules");
  if (modules == doc->end() || !modules->is_object()) return applied;
  for (const auto& [name, value] : modules->items())
    if (value.is_string()) applied[name] = value.get<std::string>();
  return applied;
}

std::vector<std::string> rebuild_modules(const ModuleIds& ids, const std::vector<std::vector<ModulePatch>>& per_mod,
                                         const std::map<std::string, std::string>& applied) {
  std::map<std::string, std::vector<const CodePatch*>> lists;
  // Gives each known module a list even without patches, so one whose last patch was removed still
  // differs from its recorded hash and is rebuilt.
  for (const auto& [module, id] : ids.build_ids) lists[module];
  // Mods are taken last to first, so reordering them can change a module's hash even when the
  // patches are the same.
  for (auto mod = per_mod.rbegin(); mod != per_mod.rend(); ++mod)
    for (const ModulePatch& pair : *mod) lists[pair.module].push_back(&pair.patch);
  std::vector<std::string> rebuild;
  for (const auto& [module, patches] : lists) {
    auto recorded = applied.find(module);
    if (patch_set_hash(patches) != (recorded == applied.end() ? std::string() : recorded->second))
      rebuild.push_back(module);
  }
  return rebuild;
}

std::vector<std::string> find_rebuild_modules(const fs::path& game, const ModuleIds& ids,
                                              const std::vector<std::vector<ModulePatch>>& per_mod) {
  // Without a readable record, each module that has patches is rebuilt and those without are not.
  auto text = read_whole_file(game / "build" / "m3_applied.json");
  return rebuild_modules(ids, per_mod, text ? parse_applied(*text) : std::map<std::string, std::string>{});
}

Result<std::string> read_whole_file(const fs::path& path, std::size_t max_bytes) {
  auto bytes = platform::read_file_at_most(path, max_bytes);
  if (!bytes) return std::unexpected(bytes.error().reason());
  return std::move(*bytes);
}

}  // namespace mods
