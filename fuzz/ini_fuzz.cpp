// Any bytes as an ini file: parse, render, apply one edit. Never crashes;
// rendering an unedited document gives back its bytes unless they mixed
// CR LF with bare LF; an edit touches at most one old line and reads back.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ini/ini.h"
#include "ini/settings.h"
#include "platform/text.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "ini_fuzz: %s\n", what);
  std::abort();
}

// Every LF has a CR before it, or the text has no CR LF pair at all.
bool single_line_end_style(std::string_view text) {
  if (text.find("\r\n") == std::string_view::npos) return true;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  return true;
}

// Names that the document writes as a line reading back under the same name.
bool round_trip_name(std::string_view name, bool is_section) {
  if (name.find_first_of(is_section ? "\r\n]" : "\r\n=") != std::string_view::npos) return false;
  if (platform::trim_white_space(name) != name) return false;
  return is_section || name.empty() || (name.front() != '#' && name.front() != ';' && name.front() != '[');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string section = in.ConsumeRandomLengthString(16);
  std::string key = in.ConsumeRandomLengthString(16);
  std::string value = in.ConsumeRandomLengthString(32);
  std::string text = in.ConsumeRemainingBytesAsString();

  ini::IniDoc doc = ini::parse_ini(text);
  std::string rendered = ini::render_ini(doc);
  if (single_line_end_style(text)) check(rendered == text, "render changed an unedited document");
  check(ini::parse_ini(rendered) == doc, "parse of the rendered text differs");
  (void)ini::flatten_ini(doc);
  (void)ini::get_ini_value(doc, section, key);
  (void)platform::utf8_lossy(text);
  (void)ini::window_size_for(value);

  ini::IniDoc edited = doc;
  ini::set_ini_value(edited, section, key, value);
  std::size_t before = doc.lines.size(), after = edited.lines.size();
  check(after >= before && after <= before + 3, "an edit removed lines or added too many");
  if (after == before) {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before; ++i) changed += doc.lines[i] != edited.lines[i];
    check(changed <= 1, "an edit rewrote more than one line");
  }
  (void)ini::render_ini(edited);

  if (round_trip_name(section, true) && round_trip_name(key, false) && value.find('"') == std::string::npos) {
    std::string clean;
    for (char c : value)
      if (c != '\r' && c != '\n') clean += c;
    check(ini::get_ini_value(edited, section, key) == clean, "an edited value does not read back");
  }
  return 0;
}
