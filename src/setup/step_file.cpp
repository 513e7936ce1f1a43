#include "setup/step_file.h"

#include <nlohmann/json.hpp>

#include "platform/fs.h"

namespace setup {

StepFile parse_setup_status(std::string_view text) {
  StepFile file;
  // The JSON reader would skip a byte-order mark; the engine never writes one,
  // so a file that starts with it is not the engine's.
  if (text.starts_with("\xEF\xBB\xBF")) return file;
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return file;
  if (auto it = json.find("state"); it != json.end() && it->is_string()) file.state = it->get<std::string>();
  if (auto it = json.find("step"); it != json.end() && it->is_string()) file.step = it->get<std::string>();
  if (auto it = json.find("steps"); it != json.end() && it->is_array()) {
    for (const auto& entry : *it) {
      if (!entry.is_object()) continue;
      auto name = entry.find("name");
      auto state = entry.find("state");
      if (name == entry.end() || state == entry.end() || !name->is_string() || !state->is_string()) continue;
      file.steps[name->get<std::string>()] = state->get<std::string>();
    }
  }
  return file;
}

StepFile read_setup_status_file(const std::filesystem::path& game) {
  auto text = platform::read_file(game / "setup" / "status.json");
  return parse_setup_status(text ? *text : std::string());
}

bool setup_finished(const std::filesystem::path& game) { return read_setup_status_file(game).state == "done"; }

}  // namespace setup
