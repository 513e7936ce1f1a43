#include "ini/ini.h"

#include <system_error>

#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace ini {

using platform::ascii_lower;
using platform::trim_white_space;
using platform::trim_white_space_start;
using platform::white_space_at_end;

namespace {

bool is_blank(std::string_view line) { return trim_white_space(line).empty(); }

enum class LineKind { Header, Key, Other };

struct Line {
  LineKind kind = LineKind::Other;
  std::string section;   // Header: the name, trimmed and lower case
  std::string_view key;  // Key: the key as written, trimmed
  std::size_t separator = 0;
};

// The one classification every operation shares.
Line classify(std::string_view text) {
  Line line;
  std::string_view trimmed = trim_white_space(text);
  if (!trimmed.empty() && trimmed.front() == '[') {
    if (auto close = trimmed.find(']'); close != std::string_view::npos) {
      line.kind = LineKind::Header;
      line.section = ascii_lower(trim_white_space(trimmed.substr(1, close - 1)));
      return line;
    }
  }
  if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';' || trimmed.front() == '[') return line;
  auto separator = text.find('=');
  if (separator == std::string_view::npos) return line;
  line.kind = LineKind::Key;
  line.separator = separator;
  line.key = trim_white_space(text.substr(0, separator));
  return line;
}

// Calls `visit(index, section, line)` for every line, `section` being the
// lower-case name of the section the line belongs to (a header belongs to the
// section it opens).
template <typename Visit>
void walk(const IniDoc& doc, Visit visit) {
  std::string section;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    Line line = classify(doc.lines[i]);
    if (line.kind == LineKind::Header) section = line.section;
    visit(i, std::string_view(section), line);
  }
}

// A key line's value text (after the white space that follows "=") cut into
// the value as written and what follows it: an inline comment with the spaces
// before it, or trailing white space.
struct ValueSplit {
  std::string_view value;
  std::string_view tail;
};

ValueSplit split_ini_value(std::string_view rest) {
  if (!rest.empty() && rest.front() == '"') {
    if (auto close = rest.find('"', 1); close != std::string_view::npos)
      return {rest.substr(0, close + 1), rest.substr(close + 1)};
  }
  for (std::size_t i = 1; i < rest.size(); ++i) {
    if ((rest[i] != ';' && rest[i] != '#') || (rest[i - 1] != ' ' && rest[i - 1] != '\t')) continue;
    std::size_t blank_start = i;
    while (blank_start > 0 && (rest[blank_start - 1] == ' ' || rest[blank_start - 1] == '\t')) --blank_start;
    return {rest.substr(0, blank_start), rest.substr(blank_start)};
  }
  std::size_t kept = rest.size();
  while (std::size_t n = white_space_at_end(rest.substr(0, kept))) kept -= n;
  return {rest.substr(0, kept), rest.substr(kept)};
}

// A key line's value text cut into the white space after "=", the value as
// written and its tail.
struct ValueText {
  std::string_view lead;
  ValueSplit split;
};

ValueText value_text(std::string_view line, std::size_t separator) {
  std::string_view rest = line.substr(separator + 1);
  std::string_view start = trim_white_space_start(rest);
  return {rest.substr(0, rest.size() - start.size()), split_ini_value(start)};
}

std::string unquote_ini_value(std::string_view value) {
  value = trim_white_space(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::string read_value(std::string_view line, std::size_t separator) {
  return unquote_ini_value(value_text(line, separator).split.value);
}

bool has_comment_marker_after_blank(std::string_view value) {
  for (std::size_t i = 1; i < value.size(); ++i)
    if ((value[i] == ';' || value[i] == '#') && (value[i - 1] == ' ' || value[i - 1] == '\t')) return true;
  return false;
}

// GCC 12 at -O3 reports a false -Wrestrict overlap inside libstdc++'s
// char_traits when text is put in front of a string (GCC bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string in_quotes(std::string_view value) { return "\"" + std::string(value) + "\""; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Quotes keep spaces at either end and a " ;" or " #" inside from reading as
// trimmed or as a comment. There are no escapes, so a value holding a quote
// is written bare.
std::string written_value(std::string_view value) {
  bool needs_quotes = trim_white_space(value).size() != value.size() || has_comment_marker_after_blank(value);
  if (needs_quotes && value.find('"') == std::string_view::npos) return in_quotes(value);
  return std::string(value);
}

}  // namespace

IniDoc parse_ini(std::string_view text) {
  IniDoc doc;
  doc.newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  doc.trailing_newline = !text.empty() && text.back() == '\n';
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      // A CR at the very end without a line feed is part of the line.
      doc.lines.emplace_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    doc.lines.emplace_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return doc;
}

std::string render_ini(const IniDoc& doc) {
  std::string out;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    if (i > 0) out += doc.newline;
    out += doc.lines[i];
  }
  if (doc.trailing_newline) out += doc.newline;
  return out;
}

namespace {

// The last key line named `key` in `section` (both compared in ASCII lower
// case, not trimmed; "" is the part above the first header).
std::optional<std::size_t> find_ini_key(const IniDoc& doc, std::string_view section, std::string_view key) {
  std::string wanted_section = ascii_lower(section);
  std::string wanted_key = ascii_lower(key);
  std::optional<std::size_t> found;
  walk(doc, [&](std::size_t i, std::string_view in_section, const Line& line) {
    if (line.kind == LineKind::Key && in_section == wanted_section && ascii_lower(line.key) == wanted_key) found = i;
  });
  return found;
}
}  // namespace

std::optional<std::string> get_ini_value(const IniDoc& doc, std::string_view section, std::string_view key) {
  auto at = find_ini_key(doc, section, key);
  if (!at) return std::nullopt;
  const std::string& line = doc.lines[*at];
  return read_value(line, line.find('='));
}

void set_ini_value(IniDoc& doc, std::string_view section, std::string_view key, std::string_view value) {
  std::string clean;
  for (char c : value)
    if (c != '\r' && c != '\n') clean += c;
  std::string written = written_value(clean);

  if (auto at = find_ini_key(doc, section, key)) {
    std::string& line = doc.lines[*at];
    std::size_t separator = line.find('=');
    ValueText old = value_text(line, separator);
    std::string head = line.substr(0, separator + 1) + std::string(old.lead);
    std::string tail(old.split.tail);
    std::string rebuilt = head + written + tail;
    // An empty value before an inline comment would read as the comment, and
    // a bare value after an odd tail (text after a closing quote) runs into
    // it; quotes keep such a value apart whenever it holds none itself.
    if (read_value(rebuilt, separator) != clean && clean.find('"') == std::string::npos)
      rebuilt = head + in_quotes(clean) + tail;
    line = std::move(rebuilt);
    return;
  }

  std::string key_line = std::string(key) + " = " + written;
  std::string wanted = ascii_lower(section);
  bool has_header = false;
  std::optional<std::size_t> last_filled;
  walk(doc, [&](std::size_t i, std::string_view in_section, const Line& line) {
    if (line.kind == LineKind::Header && line.section == wanted) has_header = true;
    if (in_section == wanted && !is_blank(doc.lines[i])) last_filled = i;
  });
  if (has_header && last_filled) {
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(*last_filled + 1), std::move(key_line));
    return;
  }
  if (!doc.lines.empty() && !is_blank(doc.lines.back())) doc.lines.emplace_back();
  doc.lines.push_back("[" + std::string(section) + "]");
  doc.lines.push_back(std::move(key_line));
}

FlatIni flatten_ini(const IniDoc& doc) {
  FlatIni flat;
  walk(doc, [&](std::size_t i, std::string_view section, const Line& line) {
    if (line.kind != LineKind::Key || section.empty()) return;
    flat[std::string(section) + "." + ascii_lower(line.key)] = read_value(doc.lines[i], line.separator);
  });
  return flat;
}

FlatIni flatten_ini(const std::optional<IniDoc>& doc) { return doc ? flatten_ini(*doc) : FlatIni{}; }

std::optional<IniDoc> read_ini_file(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::nullopt;
  return parse_ini(platform::utf8_lossy(*bytes));
}

Result<std::optional<IniDoc>> read_ini_for_edit(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  // Only a file that surely is not there is started afresh; any other doubt
  // is the read's error below.
  if (status.type() == fs::file_type::not_found) return std::optional<IniDoc>();
  auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::optional<IniDoc>(parse_ini(*bytes));
}

std::optional<std::string> read_runtime_setting(const fs::path& folder, std::string_view section,
                                                std::string_view key) {
  auto bytes = platform::read_file(folder / "vemo.ini");
  if (!bytes || !platform::is_valid_utf8(*bytes)) return std::nullopt;
  auto value = get_ini_value(parse_ini(*bytes), section, key);
  if (!value) return std::nullopt;
  std::string_view trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace ini
