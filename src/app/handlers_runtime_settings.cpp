#include <fmt/format.h>

#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "ini/settings.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

namespace {

constexpr const char* EDIT_FIELDS[] = {"file", "section", "key", "value"};

// The reader's account of why one element cannot be an `Edit`, or nothing.
std::optional<std::string> edit_problem(const json& item) {
  if (item.is_object()) {
    for (const char* field : EDIT_FIELDS) {
      auto it = item.find(field);
      if (it == item.end()) return fmt::format("missing field `{}`", field);
      if (!it->is_string()) return describe_mismatch(*it, "a string");
    }
    return std::nullopt;
  }
  if (item.is_array()) {
    if (item.size() < 4) return fmt::format("invalid length {}, expected struct Edit with 4 elements", item.size());
    if (item.size() > 4) return fmt::format("invalid length {}, expected fewer elements in array", item.size());
    for (const auto& field : item)
      if (!field.is_string()) return describe_mismatch(field, "a string");
    return std::nullopt;
  }
  return describe_mismatch(item, "struct Edit");
}

std::vector<ini::Edit> read_edits(const json& edits) {
  std::vector<ini::Edit> out;
  for (const auto& item : edits) {
    std::string fields[4];
    for (std::size_t i = 0; i < 4; ++i)
      fields[i] = (item.is_array() ? item.at(i) : item.at(EDIT_FIELDS[i])).get<std::string>();
    out.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3])});
  }
  return out;
}

// The game folder of the command's layout, or the repository message.
Result<fs::path> settings_game_dir(const App& app) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  return layout->game;
}

}  // namespace

Result<json> handle_read_settings(App& app, const Args&) {
  auto game = settings_game_dir(app);
  if (!game) return std::unexpected(game.error());
  return json(ini::read_settings(*game, display_path(*game)));
}

Result<json> handle_write_settings(App& app, const Args& args) {
  auto game = settings_game_dir(app);
  if (!game) return std::unexpected(game.error());
  if (auto written = ini::write_settings(*game, read_edits(args.record("edits"))); !written)
    return std::unexpected(written.error());
  return json(nullptr);
}

std::optional<std::string> check_edits(const json& edits) {
  if (!edits.is_array()) return describe_mismatch(edits, "a sequence");
  for (const auto& item : edits)
    if (auto problem = edit_problem(item)) return problem;
  return std::nullopt;
}

}  // namespace app
