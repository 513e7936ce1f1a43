#pragma once
// The settings page's view of the runtime's two settings files in the game
// folder: `vemo.ini` (file id "game") and `controls.ini` (file id "controls").

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ini/ini.h"
#include "platform/result.h"

namespace ini {

// One change from the page. A file id other than exactly "game" or
// "controls" makes the edit a no-op.
struct Edit {
  std::string file;
  std::string section;
  std::string key;
  std::string value;
};

// The page's `edits` argument: a sequence whose elements are objects with the
// four fields or arrays of exactly four texts, in the order above. Error: the
// reader's account of the first element that is not an Edit.
Result<std::vector<Edit>> edits_from_json(const nlohmann::ordered_json& edits);

struct SettingsView {
  std::string game_dir;  // display form
  bool game_exists = false;
  bool controls_exists = false;
  FlatIni game;
  FlatIni controls;
};

void to_json(nlohmann::ordered_json& j, const SettingsView& view);

// Both files as flat maps; a file that cannot be read shows as absent with
// an empty map.
SettingsView read_settings(const fs::path& game_dir, std::string game_dir_shown);

// Applies the edits file by file ("game" first, then "controls"); a file no
// edit names is neither read nor written. Every edit is checked before any
// file is touched.
Result<void> write_settings(const fs::path& game_dir, const std::vector<Edit>& edits);

// The window size that follows an output resolution such as "2560x1440":
// the two numbers, or "0" and "0" when the text is not a size of at least
// 320 by 240.
std::pair<std::string, std::string> window_size_for(std::string_view resolution);

}  // namespace ini
