#include "ini/settings.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <optional>

#include "core/json_text.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace ini {

namespace {

constexpr const char* EDIT_FIELDS[] = {"file", "section", "key", "value"};

// The reader's account of why one element cannot be an `Edit`, or nothing.
std::optional<std::string> edit_shape_problem(const nlohmann::ordered_json& item) {
  if (item.is_object()) {
    for (const char* field : EDIT_FIELDS) {
      auto it = item.find(field);
      if (it == item.end()) return fmt::format("missing field `{}`", field);
      if (!it->is_string()) return core::describe_mismatch(*it, "a string");
    }
    return std::nullopt;
  }
  if (item.is_array()) {
    if (item.size() < 4) return fmt::format("invalid length {}, expected struct Edit with 4 elements", item.size());
    if (item.size() > 4) return fmt::format("invalid length {}, expected fewer elements in array", item.size());
    for (const auto& field : item)
      if (!field.is_string()) return core::describe_mismatch(field, "a string");
    return std::nullopt;
  }
  return core::describe_mismatch(item, "struct Edit");
}

constexpr std::string_view GAME = "game";
constexpr std::string_view CONTROLS = "controls";
constexpr std::string_view CONTROLS_MISSING = "controls.ini: does not exist yet. Start the game once so it creates it.";

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Names the reader trims would never match the written line again, and an
// empty one names nothing.
bool empty_or_padded(std::string_view name) {
  return name.empty() || platform::trim_white_space(name).size() != name.size();
}

// A name that would be written as a line reading back under another name
// (split in two, a header closed early, a key cut at its own "=", a key read
// as a header or a comment) would change some other setting or never be found
// again, so such an edit is refused outright.
std::optional<std::string> edit_problem(const Edit& edit) {
  auto refuse = [&](std::string_view why) {
    return fmt::format("cannot store {:?} in section {:?}: {}", edit.key, edit.section, why);
  };
  if (has_line_break(edit.section) || edit.section.find(']') != std::string::npos)
    return refuse("a section name may not hold a line break or \"]\"");
  if (empty_or_padded(edit.section)) return refuse("a section name may not be empty or begin or end with blank space");
  if (has_line_break(edit.key) || edit.key.find('=') != std::string::npos)
    return refuse("a key may not hold a line break or \"=\"");
  if (empty_or_padded(edit.key)) return refuse("a key may not be empty or begin or end with blank space");
  if (edit.key.starts_with('[') || edit.key.starts_with('#') || edit.key.starts_with(';'))
    return refuse("a key may not begin with \"[\", \"#\" or \";\"");
  return std::nullopt;
}

// A decimal unsigned 32-bit number with an optional leading "+".
std::optional<std::uint32_t> read_dimension(std::string_view text) {
  text = platform::trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void apply_edit(IniDoc& doc, std::string_view file, const Edit& edit) {
  set_ini_value(doc, edit.section, edit.key, edit.value);
  if (file == GAME && edit.section == "am" && edit.key == "resolution") {
    auto [width, height] = window_size_for(edit.value);
    set_ini_value(doc, "gfx", "window_width", width);
    set_ini_value(doc, "gfx", "window_height", height);
  }
}

// The document the edits of `file` start from.
Result<IniDoc> document_for(std::string_view file, const fs::path& path) {
  auto read = read_ini_for_edit(path);
  if (file == CONTROLS) {
    // The runtime writes this file on its first start; the launcher never
    // creates it.
    if (!read || !*read) return fail_text(std::string(CONTROLS_MISSING));
    return std::move(**read);
  }
  // An existing file that cannot be read is never replaced by a new one.
  if (!read) return std::unexpected(read.error());
  if (*read) return std::move(**read);
  return IniDoc{{}, "\r\n", true};
}

}  // namespace

Result<std::vector<Edit>> edits_from_json(const nlohmann::ordered_json& edits) {
  if (!edits.is_array()) return fail_text(core::describe_mismatch(edits, "a sequence"));
  std::vector<Edit> out;
  for (const auto& item : edits) {
    if (auto problem = edit_shape_problem(item)) return fail_text(*problem);
    std::string fields[4];
    for (std::size_t i = 0; i < 4; ++i)
      fields[i] = (item.is_array() ? item.at(i) : item.at(EDIT_FIELDS[i])).get<std::string>();
    out.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3])});
  }
  return out;
}

void to_json(nlohmann::ordered_json& j, const SettingsView& view) {
  j = nlohmann::ordered_json::object();
  j["game_dir"] = view.game_dir;
  j["game_exists"] = view.game_exists;
  j["controls_exists"] = view.controls_exists;
  j["game"] = view.game;
  j["controls"] = view.controls;
}

std::pair<std::string, std::string> window_size_for(std::string_view resolution) {
  std::string_view text = platform::trim_white_space(resolution);
  auto cross = text.find_first_of("xX");
  if (cross == std::string_view::npos) return {"0", "0"};
  auto width = read_dimension(text.substr(0, cross));
  auto height = read_dimension(text.substr(cross + 1));
  if (!width || !height || *width < 320 || *height < 240) return {"0", "0"};
  return {std::to_string(*width), std::to_string(*height)};
}

SettingsView read_settings(const fs::path& game_dir, std::string game_dir_shown) {
  SettingsView view;
  view.game_dir = std::move(game_dir_shown);
  auto game = read_ini_file(game_dir / "vemo.ini");
  auto controls = read_ini_file(game_dir / "controls.ini");
  view.game_exists = game.has_value();
  view.controls_exists = controls.has_value();
  view.game = flatten_ini(game);
  view.controls = flatten_ini(controls);
  return view;
}

Result<void> write_settings(const fs::path& game_dir, const std::vector<Edit>& edits) {
  for (const Edit& edit : edits) {
    if (edit.file != GAME && edit.file != CONTROLS) continue;
    if (auto problem = edit_problem(edit)) return fail_text(std::move(*problem));
  }
  for (std::string_view file : {GAME, CONTROLS}) {
    std::vector<const Edit*> mine;
    for (const Edit& edit : edits)
      if (edit.file == file) mine.push_back(&edit);
    if (mine.empty()) continue;

    fs::path path = game_dir / (file == GAME ? "vemo.ini" : "controls.ini");
    auto doc = document_for(file, path);
    if (!doc) return std::unexpected(doc.error());
    for (const Edit* edit : mine) apply_edit(*doc, file, *edit);
    if (auto stored = platform::write_file_atomic(path, render_ini(*doc)); !stored)
      return std::unexpected(stored.error());
  }
  return ok();
}

}  // namespace ini
