#pragma once
// Code patches and cheats that mods carry for the game's modules. The build
// engine applies them; the launcher reads the modules' build ids, finds and
// validates each mod's IPS, IPS32 and text patches, classifies cheats as
// "code" (constant stores into main's text, which an enabled one turns into a
// patch of main) or "memory", and decides which modules must be rebuilt by
// comparing a hash over each module's ordered patch set with what the engine
// recorded in `build/m3_applied.json`.
//
// The readers of bytes and text are pure; the functions taking folders read
// files and count what cannot be read as absent.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/layout.h"
#include "platform/result.h"

namespace mods {

namespace fs = std::filesystem;

// The game's title id, which names some folders inside a mod.
inline constexpr std::string_view TITLE_ID = "0100F1E2D3C4B000";

// The modules in the order they are probed.
inline constexpr std::string_view MODULE_NAMES[] = {"main", "sdk", "subsdk0", "subsdk1", "subsdk2", "subsdk3", "rtld"};

struct ModuleIds {
  fs::path root;                                 // the game folder
  std::map<std::string, std::string> build_ids;  // module name to 64 lowercase hexadecimal digits
  std::uint64_t main_text_end = 0;               // 0 when main's header was not read
  bool game_running = false;
};

// What the first 96 bytes of a module file say; nothing when they are fewer
// or do not begin with "NSO0".
struct ModuleHeader {
  std::string build_id;  // the 32 bytes at 0x40 as lowercase hexadecimal
  std::uint64_t text_end = 0;
};
std::optional<ModuleHeader> read_module_header(std::string_view bytes);

struct CodePatch {
  std::string label;
  std::string sha256;
  std::string build_id;

  bool operator==(const CodePatch&) const = default;
};

// A matched patch with the name of its module.
struct ModulePatch {
  std::string module;
  CodePatch patch;

  bool operator==(const ModulePatch&) const = default;
};

struct CheatWrite {
  std::uint64_t offset = 0;
  std::string bytes;

  bool operator==(const CheatWrite&) const = default;
};

struct Cheat {
  std::string title;
  std::vector<std::uint32_t> words;
  std::string kind;  // "code" or "memory"
  bool enabled = false;
  std::string file;
  std::vector<CheatWrite> writes;  // kind "code" only
};

struct CheatClass {
  std::string kind;
  std::vector<CheatWrite> writes;
};

// Text of at least 16 characters, all hexadecimal digits.
bool is_build_id_text(std::string_view text);

// The ExeFS folder, the module ids and whether the game runs.
ModuleIds load_module_ids(const core::Layout& layout, bool game_running);

// The IPS and IPS32 rules: header, records (normal and run), the end mark
// after at least one record. Bytes after the end mark are not looked at.
bool is_valid_ips(std::string_view bytes);

// The same rules over a patch fed a piece at a time, so a patch file is read
// in a stream and never held whole: only a record's head is kept between
// pieces, a record's body is counted off.
class IpsCheck {
 public:
  void feed(std::string_view piece);
  // After the last piece.
  bool valid() const;

 private:
  enum class Stage { header, records, ended };
  Stage m_stage = Stage::header;
  std::string m_head;  // a header or record head that a piece cut short
  std::uint64_t m_body_left = 0;
  std::size_t m_width = 0;  // of a record's offset: 3 (IPS) or 4 (IPS32)
  std::string_view m_end_mark;
  std::size_t m_records = 0;
  bool m_broken = false;
};

// A text patch's build id when the text is a patch: a valid "@nsobid-"
// directive and at least one patch line counted between "@enabled" and
// "@disabled", "@stop" or the end.
std::optional<std::string> parse_text_patch(std::string_view text);

// The module a build id belongs to (modules in name order), or nothing.
std::optional<std::string> match_module(std::string_view build_id, const ModuleIds& ids);

// The mod's valid patches in discovery order, each file once.
std::vector<CodePatch> collect_code_patches(const fs::path& mod, std::string_view folder);

std::vector<fs::path> cheat_dirs(const fs::path& mod);
CheatClass classify_cheat(const std::vector<std::uint32_t>& words, std::uint64_t main_text_end);
std::vector<Cheat> parse_cheat_file(std::string_view text, std::string_view file, std::uint64_t main_text_end,
                                    const std::set<std::string>& enabled);
// One "offset:bytes" line per write, offset in hexadecimal without leading zeros.
std::string cheat_write_text(const std::vector<CheatWrite>& writes);

struct ModCheats {
  std::vector<Cheat> cheats;
  std::vector<CodePatch> main_patches;  // the enabled code cheats, for main
};
ModCheats collect_cheats(const fs::path& mod, std::string_view folder, const ModuleIds& ids,
                         const std::set<std::string>& enabled);

// The hash of one module's ordered patch list; "" for an empty list.
std::string patch_set_hash(const std::vector<const CodePatch*>& patches);
// `modules` of m3_applied.json text: module name to the recorded hash; texts only.
std::map<std::string, std::string> parse_applied(std::string_view text);
// `per_mod` holds the enabled mods' pairs, one list per mod in effective order.
std::vector<std::string> rebuild_modules(const ModuleIds& ids, const std::vector<std::vector<ModulePatch>>& per_mod,
                                         const std::map<std::string, std::string>& applied);
// As rebuild_modules with the record in `build/m3_applied.json` of the game folder.
std::vector<std::string> find_rebuild_modules(const fs::path& game, const ModuleIds& ids,
                                              const std::vector<std::vector<ModulePatch>>& per_mod);

// Every file of a mod or of the mods folder is read on the thread that
// answers the page: one far larger than any real file of its kind is refused
// unread. An IPS file may cover a whole module, so it gets more room, and is
// read in a stream (text patches are read whole, within the text cap).
inline constexpr std::size_t MOD_FILE_CAP = 16u << 20;
inline constexpr std::size_t PATCH_FILE_CAP = 64u << 20;

// A whole regular file of at most `max_bytes`; the error is the system's text
// alone, or "the file is larger than 16 MiB".
[[nodiscard]] Result<std::string> read_whole_file(const fs::path& path, std::size_t max_bytes = MOD_FILE_CAP);

}  // namespace mods
