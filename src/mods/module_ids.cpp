/*
 * Gathers the build ids of the game's modules and finds the module that a given id belongs to.
 * load_module_ids fills a ModuleIds from module file heads, with the list of supported builds as a
 * last resort for main. match_module then works on that value alone and reads no file.
 */
#include "mods/module_ids.h"

#include "mods/text.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "setup/dump.h"
#include "setup/modules.h"

namespace mods {

namespace {

// The caller must make sure that four bytes exist at `at`. The cast to unsigned char keeps bytes
// of 0x80 and above from sign-extending into the higher digits.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

bool is_build_id_text(std::string_view text) { return text.size() >= 16 && all_hex(text); }

std::optional<ModuleHeader> read_module_header(std::string_view bytes) {
  if (!setup::holds_module_id(bytes, setup::MODULE_ID_BYTES)) return std::nullopt;
  ModuleHeader header;
  header.build_id = platform::hex_lower(setup::module_id_bytes(bytes, setup::MODULE_ID_BYTES));
  // One operand is widened first, so the sum of two 32-bit values cannot wrap: 0xFFFFFFFF + 1
  // gives 0x100000000, not 0.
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
    fs::path own = setup::game_exefs_dir(layout);
    std::error_code ec;
    if (fs::is_regular_file(own / "main", ec)) {
      exefs = own;
    } else if (auto context = setup::load_build_context(layout)) {
      exefs = context->exefs;
    }
  }

  if (exefs) {
    for (std::string_view module : setup::MODULE_NAMES) {
      auto head = setup::read_module_head(*exefs / module, setup::MODULE_ID_BYTES);
      if (!head) continue;
      auto header = read_module_header(*head);
      if (!header) continue;
      ids.build_ids[std::string(module)] = header->build_id;
      if (module == "main") ids.main_text_end = header->text_end;
    }
  }
  if (!ids.build_ids.contains("main")) {
    auto builds = setup::read_supported_builds(repo);
    if (!builds.empty()) {
      std::string id = platform::ascii_lower(builds.front().id);
      // Padded to full length because match_module skips ids that are not 64 digits; a 40-digit id
      // gains 24 zeros.
      if (id.size() < 64) id.append(64 - id.size(), '0');
      ids.build_ids["main"] = id;
    }
  }
  ids.game_running = game_running;
  return ids;
}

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
    // A shortened id of 40 digits or more matches as a prefix. Below that, the module's remaining
    // digits must be zeros, so 16 digits match only an id that ends in 48 zeros.
    if (b.size() >= 40 || rest.find_first_not_of('0') == std::string_view::npos) return module;
  }
  return std::nullopt;
}

}  // namespace mods
