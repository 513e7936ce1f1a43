#pragma once
// The ini document of the game runtime's settings files (`vemo.ini`,
// `controls.ini`). Players edit these files by hand, so the document keeps
// every line as it was and an edit rewrites or adds exactly one line:
// comments, blank lines, order, spacing, inline comments and unknown keys all
// survive. Parsing and rendering are pure; callers store the rendered bytes
// with platform::write_file_atomic.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace ini {

namespace fs = std::filesystem;

struct IniDoc {
  std::vector<std::string> lines;  // each without its line end
  std::string newline = "\n";      // "\r\n" or "\n", used when rendering
  bool trailing_newline = false;   // the text ended with a line feed

  bool operator==(const IniDoc&) const = default;
};

// Lines are cut at every LF, one CR before it going with it. The style is
// CR LF when the text holds that pair anywhere.
IniDoc parse_ini(std::string_view text);
// Gives back the parsed bytes unless the text mixed CR LF and bare LF, which
// come back as CR LF throughout.
std::string render_ini(const IniDoc& doc);

// The value of the last key line named `key` in `section` (both compared in
// ASCII lower case, not trimmed; "" is the part above the first header); ""
// for a key with nothing after "=".
std::optional<std::string> get_ini_value(const IniDoc& doc, std::string_view section, std::string_view key);
// Rewrites the key's last line keeping its spacing and tail, else adds
// "key = value" after the section's last non-blank line, else appends the
// section. CR and LF are dropped from `value`; it is quoted when spaces at an
// end or a comment marker would otherwise change how it reads back.
void set_ini_value(IniDoc& doc, std::string_view section, std::string_view key, std::string_view value);

// "section.key" (both lower case) to value for every key line under a named
// section; the later line wins.
using FlatIni = std::map<std::string, std::string>;
FlatIni flatten_ini(const IniDoc& doc);
FlatIni flatten_ini(const std::optional<IniDoc>& doc);

// The lossy reader: invalid UTF-8 turned into U+FFFD; nothing on any read
// error. For showing values, not for writing the file back.
std::optional<IniDoc> read_ini_file(const fs::path& path);

// The reader for rewriting a file: the bytes are parsed as they are, so lines
// the caller leaves alone are stored back byte for byte. Nothing when the file
// does not exist; "cannot read {}: {}" when it exists but cannot be read, so
// a caller never replaces a player's file it could not read.
Result<std::optional<IniDoc>> read_ini_for_edit(const fs::path& path);

// The strict reader: `vemo.ini` in `folder` must be valid UTF-8; the value is
// trimmed and an empty one counts as absent.
std::optional<std::string> read_runtime_setting(const fs::path& folder, std::string_view section, std::string_view key);

}  // namespace ini
