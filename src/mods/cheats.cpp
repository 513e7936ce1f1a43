/*
 * Turns a mod's cheat files into classified cheats and makes patches of main from the enabled ones
 * that only store into its code. collect_cheats picks the files by build id and hands their text
 * to parse_cheat_file, which gathers words under each title and classifies them when the group
 * ends. The writes that come back are rendered as text by cheat_write_text, and the hash of that
 * text stands for the patch.
 */
#include "mods/cheats.h"

#include <fmt/format.h>

#include <optional>

#include "mods/mod_files.h"
#include "mods/text.h"
#include "platform/digest.h"
#include "platform/text.h"

namespace mods {

namespace {
std::vector<fs::path> cheat_dirs(const fs::path& mod) {
  std::vector<fs::path> dirs;
  for (const fs::path& candidate : title_paths(mod, "cheats"))
    if (is_dir(candidate)) dirs.push_back(candidate);
  return dirs;
}
}  // namespace

// A single instruction that is not a constant store inside main's text makes the whole cheat
// "memory" and discards the writes gathered so far; an empty word list is "memory" too.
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
    // With a text end above 0x1000, the words 04000000 00001000 D503201F give width 4 and address
    // 0x1000, and become a write at offset 0x1100 with bytes 1f 20 03 d5.
    std::uint64_t address = (std::uint64_t(w & 0xFF) << 32) | words[at + 1];
    if (region != 0 || address >= main_text_end) return memory;
    std::uint64_t value = width == 8 ? (std::uint64_t(words[at + 2]) << 32) | words[at + 3] : words[at + 2];
    CheatWrite write{address + 0x100, {}};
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
      // A title that is blank after trimming leaves no current cheat, so the words below it are
      // dropped until the next title.
      std::string_view title = platform::trim_white_space(line.substr(1, line.size() - 2));
      if (!title.empty()) current = Cheat{std::string(title), {}, "", false, std::string(file), {}};
      return true;
    }
    if (!current) return true;
    line = line.substr(0, line.find('#'));
    line = line.substr(0, line.find("//"));
    for (std::string_view token : split_white_space(line))
      if (token.size() == 8 && all_hex(token))
        current->words.push_back(static_cast<std::uint32_t>(std::stoul(std::string(token), nullptr, 16)));
    return true;
  });
  // No further title follows the last group, so it has to be closed here or it would be lost.
  finish();
  return cheats;
}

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
      // When main's id is known it must have 64 digits and begin with the file's stem; when it is
      // unknown, files for any build are listed but yield no patches.
      if (main_id && !(main_id->size() == 64 && stem.size() <= 64 && main_id->starts_with(stem))) continue;
      if (!first_visit(seen, file)) continue;
      auto bytes = read_whole_file(file);
      if (!bytes) continue;
      std::string name = name_text(file);
      auto cheats = parse_cheat_file(platform::utf8_lossy(*bytes), name, ids.main_text_end, enabled);
      for (Cheat& cheat : cheats) {
        if (main_id && cheat.enabled && cheat.kind == "code")
          out.main_patches.push_back({fmt::format("{}:{}#{}", folder, name, cheat.title),
                                      platform::sha256_hex(cheat_write_text(cheat.writes)), ids.build_ids.at("main")});
        // Moved last, because the patch above still reads the title and writes.
        out.cheats.push_back(std::move(cheat));
      }
    }
  }
  return out;
}

}  // namespace mods
