#pragma once
// Code patches that mods carry for the game's modules. The build engine
// applies them; the launcher finds and validates each mod's IPS, IPS32 and
// text patches and names the module each one is for.
//
// The readers of bytes and text are pure; collect_code_patches reads the
// mod's files and counts what cannot be read as absent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mods {

namespace fs = std::filesystem;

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

// The mod's valid patches in discovery order, each file once.
std::vector<CodePatch> collect_code_patches(const fs::path& mod, std::string_view folder);

}  // namespace mods
