#pragma once
// Language packs: `locales/<code>.json` beside the launcher, each adding the
// page's texts for one more language.

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace locales {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

struct LocaleInfo {
  std::string code;
  std::string name;
};

struct LocalePack {
  std::string code;
  std::string name;
  std::map<std::string, std::string> strings;  // sorted by key, byte order
};

void to_json(json& j, const LocaleInfo& l);
void to_json(json& j, const LocalePack& l);

// `locales` in the launcher folder, in both layouts.
fs::path locales_dir(const fs::path& launcher);

// A pack's text; `stem` is its file name without ".json" (nothing when that
// name is not UTF-8). Errors: "not JSON: {}", "no code",
// "code \"{}\" does not match the file name \"{}.json\"", "no strings".
Result<LocalePack> parse_locale_pack(std::string_view text, const std::optional<std::string>& stem);

// A code is one or more ASCII letters, digits, '-' or '_', so it can only
// name a file inside the packs folder. Error: "not a language code: {}".
Result<LocalePack> read_locale(const fs::path& dir, std::string_view code);

// Every usable pack but the template, sorted by code; a repeated code keeps
// the first. Each unusable pack is reported through `log` (standard error by
// default) as "[locale] skipping {path}: {why}".
using LocaleLog = std::function<void(const std::string& line)>;
void log_to_stderr(const std::string& line);
std::vector<LocaleInfo> list_locales(const fs::path& dir, const LocaleLog& log = log_to_stderr);

}  // namespace locales
