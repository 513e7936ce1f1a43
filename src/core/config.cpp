#include "core/config.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <system_error>

#include "core/json_text.h"
#include "core/layout.h"
#include "core/product.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace core {

namespace {

constexpr std::array<std::string_view, 10> KEYS = {
    "repo_dir",          "dump_dir", "game_dir", "jobs",          "minimize_on_play",
    "skip_update_check", "runner",   "lang",     "no_streamline", "unpack_dir",
};

int key_index(std::string_view key) {
  for (std::size_t i = 0; i < KEYS.size(); ++i)
    if (KEYS[i] == key) return static_cast<int>(i);
  return -1;
}

std::string* text_field(Config& c, int index) {
  switch (index) {
    case 0:
      return &c.repo_dir;
    case 1:
      return &c.dump_dir;
    case 2:
      return &c.game_dir;
    case 6:
      return &c.runner;
    case 7:
      return &c.lang;
    case 9:
      return &c.unpack_dir;
    default:
      return nullptr;
  }
}

bool* flag_field(Config& c, int index) {
  switch (index) {
    case 4:
      return &c.minimize_on_play;
    case 5:
      return &c.skip_update_check;
    case 8:
      return &c.no_streamline;
    default:
      return nullptr;
  }
}

// Stores one field from a JSON value of its own type; answers why not.
std::optional<std::string> set_field(Config& c, int index, const json& v) {
  if (std::string* text = text_field(c, index)) {
    if (!v.is_string()) return describe_mismatch(v, "a string");
    *text = v.get<std::string>();
    return std::nullopt;
  }
  if (bool* flag = flag_field(c, index)) {
    if (!v.is_boolean()) return describe_mismatch(v, "a boolean");
    *flag = v.get<bool>();
    return std::nullopt;
  }
  // jobs: a whole number that fits 32 bits unsigned; a fraction or exponent
  // is a float to the reader and so the wrong type.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max())
      return fmt::format("invalid value: integer `{}`, expected u32", n);
    c.jobs = static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return fmt::format("invalid value: integer `{}`, expected u32", n);
    c.jobs = static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  return describe_mismatch(v, "u32");
}

// Event reader over the file's text. The tree parser would quietly let a
// repeated key overwrite the first, which the file format forbids, so the
// record is built from the events and every fault stops the parse.
class StrictReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  Config config;

  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool v) { return scalar(json(v)); }
  // The lexer hands every number without a minus sign to number_unsigned, so
  // this one only sees negative numbers, "-0" included, which no field takes.
  bool number_integer(number_integer_t v) { return scalar(json(v), /*negative=*/true); }
  bool number_unsigned(number_unsigned_t v) { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) { return scalar(json(v)); }
  bool string(string_t& v) { return scalar(json(v)); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    if (m_depth != 1) return true;
    m_field = key_index(k);
    if (m_field < 0) return true;
    unsigned bit = 1u << m_field;
    if (m_seen & bit) return false;
    m_seen |= bit;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  static constexpr int TOO_MANY = -2;
  int m_depth = 0;
  bool m_array = false;
  int m_field = -1;  // object form: the field the next value belongs to, -1 unknown
  int m_count = 0;   // array form: elements seen
  unsigned m_seen = 0;

  // The field the value at depth 1 fills: an index, -1 to skip, TOO_MANY.
  int next_field() {
    if (!m_array) return m_field;
    if (m_count >= static_cast<int>(KEYS.size())) return TOO_MANY;
    return m_count++;
  }
  bool scalar(const json& v, bool negative = false) {
    if (m_depth == 0) return false;  // the top value must be an object or array
    if (m_depth > 1) return true;    // inside an unknown key's value
    int field = next_field();
    if (field == TOO_MANY) return false;
    if (field < 0) return true;
    if (negative) return false;
    return !set_field(config, field, v);
  }
  bool open(bool array) {
    if (m_depth == 0) {
      m_array = array;
    } else if (m_depth == 1) {
      // No field holds an object or array: only an unknown key may.
      if (next_field() != -1) return false;
    }
    ++m_depth;
    return true;
  }
  bool close() {
    --m_depth;
    return true;
  }
};

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    auto u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (u < 0x20)
          out += fmt::format("\\u{:04x}", u);
        else
          out += ch;
    }
  }
  out += '"';
}

}  // namespace

void to_json(json& j, const Config& c) {
  j = json::object();
  j["repo_dir"] = c.repo_dir;
  j["dump_dir"] = c.dump_dir;
  j["game_dir"] = c.game_dir;
  j["jobs"] = c.jobs;
  j["minimize_on_play"] = c.minimize_on_play;
  j["skip_update_check"] = c.skip_update_check;
  j["runner"] = c.runner;
  j["lang"] = c.lang;
  j["no_streamline"] = c.no_streamline;
  j["unpack_dir"] = c.unpack_dir;
}

Result<void> check_folder_settings(const Config& c) {
  for (const std::string* folder : {&c.repo_dir, &c.dump_dir, &c.game_dir, &c.unpack_dir})
    if (auto path = platform::path_from_text(*folder); !path) return std::unexpected(path.error());
  return {};
}

std::optional<Config> parse_config(std::string_view text) {
  // The event parser skips a byte-order mark by itself; the file format does not.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The event reader builds nothing, but a file nested this deep is damaged
  // like any other the launcher reads.
  if (platform::nests_deeper_than(text, JSON_DEPTH_CAP)) return std::nullopt;
  StrictReader reader;
  if (!json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/true)) return std::nullopt;
  if (!check_folder_settings(reader.config)) return std::nullopt;
  return reader.config;
}

std::optional<std::string> repeated_config_key(std::string_view key) {
  if (key_index(key) < 0) return std::nullopt;
  return fmt::format("duplicate field `{}`", key);
}

Result<Config> config_from_json(const json& value) {
  Config c;
  if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      int index = key_index(key);
      if (index < 0) continue;
      if (auto why = set_field(c, index, v)) return fail_text(*why);
    }
    return c;
  }
  if (value.is_array()) {
    if (value.size() > KEYS.size()) return fail("invalid length {}, expected fewer elements in array", value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto why = set_field(c, static_cast<int>(i), value[i])) return fail_text(*why);
    return c;
  }
  return fail_text(describe_mismatch(value, "struct Config"));
}

std::string render_config(const Config& c) {
  json j = c;
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, v] : j.items()) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    append_json_string(out, key);
    out += ": ";
    if (v.is_string())
      append_json_string(out, v.get_ref<const std::string&>());
    else
      out += v.dump();
  }
  out += "\n}";
  return out;
}

Places running_places() { return Places{launcher_dir(), platform::config_dir(APP_IDENTIFIER)}; }

namespace {
// `launcher.json` in the configuration folder, which is created (with its
// parents) on every call.
Result<fs::path> config_path(const Places& places) {
  const auto& dir = places.settings;
  if (!dir) return fail("cannot find the configuration folder: neither an absolute XDG_CONFIG_HOME nor HOME is set");
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return platform::fs_error("create", *dir, ec);
  return *dir / "launcher.json";
}
}  // namespace

Config load_config_from(const fs::path& file) {
  auto text = platform::read_file(file);
  if (!text) return Config{};
  return parse_config(*text).value_or(Config{});
}

Config load_config(const Places& places) {
  auto path = config_path(places);
  if (!path) return Config{};
  return load_config_from(*path);
}

Result<void> save_config_to(const fs::path& file, const Config& c) {
  if (auto checked = check_folder_settings(c); !checked) return checked;
  if (auto written = platform::write_file_atomic(file, render_config(c)); !written)
    return fail("cannot save launcher settings: {}", written.error());
  return {};
}

Result<void> save_config(const Places& places, const Config& c) {
  auto path = config_path(places);
  if (!path) return std::unexpected(path.error());
  return save_config_to(*path, c);
}

}  // namespace core
