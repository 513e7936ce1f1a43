#include "locales/locales.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>

#include "core/json_text.h"
#include "core/layout.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"

namespace locales {

using namespace core;

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::ascii_lower(a) == platform::ascii_lower(b);
}

bool is_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The file's text, or the system's error text alone.
Result<std::string> read_text(const fs::path& file) {
  auto bytes = platform::read_file(file);
  // A pack's error is the system's text alone.
  if (!bytes) return fail_text(bytes.error().reason());
  if (!platform::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

}  // namespace

void to_json(json& j, const LocaleInfo& l) { j = json{{"code", l.code}, {"name", l.name}}; }

void to_json(json& j, const LocalePack& l) {
  j = json::object();
  j["code"] = l.code;
  j["name"] = l.name;
  j["strings"] = json::object();
  for (const auto& [key, text] : l.strings) j["strings"][key] = text;
}

fs::path locales_dir(const fs::path& launcher) { return launcher / "locales"; }

namespace {
// A pack file, read by parse_locale_pack's rules; the system's text when it
// cannot be read.
Result<LocalePack> load_locale_file(const fs::path& file) {
  std::optional<std::string> stem;
  if (std::string s = platform::to_utf8(file.stem()); platform::is_valid_utf8(s) && file.has_stem()) stem = s;

  auto text = read_text(file);
  if (!text) return std::unexpected(text.error());
  return parse_locale_pack(*text, stem);
}
}  // namespace

Result<LocalePack> parse_locale_pack(std::string_view text, const std::optional<std::string>& stem) {
  std::string_view rest = text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);

  auto read = core::read_json(rest);  // a repeated key keeps its later value
  if (!read) return fail("not JSON: {}", read.error());
  const nlohmann::json& value = *read;

  std::string code;
  if (value.is_object() && value.contains("code") && value["code"].is_string())
    code = value["code"].get<std::string>();
  else if (stem)
    code = *stem;
  else
    return fail("no code");
  if (stem && !equal_ignoring_ascii_case(code, *stem))
    return fail("code \"{}\" does not match the file name \"{}.json\"", code, *stem);
  if (code.empty()) return fail("no code");

  std::string name = code;
  // A blank name would list an empty entry: the code stands in for it.
  if (value.is_object() && value.contains("name") && value["name"].is_string() &&
      !value["name"].get_ref<const std::string&>().empty())
    name = value["name"].get<std::string>();

  LocalePack pack{code, name, {}};
  if (value.is_object() && value.contains("strings") && value["strings"].is_object())
    for (const auto& [key, text] : value["strings"].items())
      if (text.is_string()) pack.strings[key] = text.get<std::string>();
  if (pack.strings.empty()) return fail("no strings");
  return pack;
}

namespace {

struct ListedPack {
  LocaleInfo info;
  fs::path file;
};

// Every usable pack but the template with the file it was read from, sorted by
// code; a repeated code keeps the first.
std::vector<ListedPack> listed_packs(const fs::path& dir, const LocaleLog& log) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  // The system lists in no fixed order; byte order makes "the first of two
  // packs with one code" the same on every run.
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());

  std::vector<ListedPack> kept;
  for (const auto& entry : entries) {
    if (entry.extension() != ".json") continue;
    if (equal_ignoring_ascii_case(platform::to_utf8(entry.filename()), "template.json")) continue;
    auto pack = load_locale_file(entry);
    if (!pack) {
      log(fmt::format("[locale] skipping {}: {}", platform::to_utf8(entry), pack.error()));
      continue;
    }
    kept.push_back({{pack->code, pack->name}, entry});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.info.code < b.info.code; });
  kept.erase(
      std::unique(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.info.code == b.info.code; }),
      kept.end());
  return kept;
}

}  // namespace

std::vector<LocaleInfo> list_locales(const fs::path& dir, const LocaleLog& log) {
  std::vector<LocaleInfo> infos;
  for (auto& listed : listed_packs(dir, log)) infos.push_back(std::move(listed.info));
  return infos;
}

Result<LocalePack> read_locale(const fs::path& dir, std::string_view code) {
  if (code.empty() || !std::all_of(code.begin(), code.end(), is_code_char))
    return fail("not a language code: {}", code);
  // The pack listed under this code is read from the file it was listed from
  // ("de.json" may list "DE"); a code no pack lists names its own file.
  for (const auto& listed : listed_packs(dir, [](const std::string&) {}))
    if (listed.info.code == code) return load_locale_file(listed.file);
  return load_locale_file(dir / (std::string(code) + ".json"));
}

void log_to_stderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace locales
