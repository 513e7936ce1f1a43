#pragma once
// The launcher's own settings, `launcher.json` in the per-user configuration
// folder. Read afresh by every command that needs them; never cached.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace core {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Field order is the file's key order and the position order of the array form.
struct Config {
  std::string repo_dir;
  std::string dump_dir;
  std::string game_dir;
  std::uint32_t jobs = 0;  // 0: automatic
  bool minimize_on_play = false;
  bool skip_update_check = false;
  std::string runner;
  std::string lang;
  bool no_streamline = false;
  std::string unpack_dir;

  bool operator==(const Config&) const = default;
};

void to_json(json& j, const Config& c);

// The folder settings (`repo_dir`, `dump_dir`, `game_dir`, `unpack_dir`) each
// pass platform::path_from_text; error: its text ("The path holds a NUL
// character."). A record that fails is never stored nor read back, so a folder
// setting cannot name a shorter path than its text.
Result<void> check_folder_settings(const Config& c);

// The strict reader of the file's text: a byte-order mark, a duplicate known
// key, a field of the wrong type, an eleventh array element, trailing text or
// a folder setting that check_folder_settings refuses all answer nothing, so
// the caller falls back to the whole default record.
std::optional<Config> parse_config(std::string_view text);

// The same field rules over a value the page sent (`save_config`). The error
// reads like the dispatcher's other argument errors
// ("invalid type: string \"8\", expected u32").
Result<Config> config_from_json(const json& value);
// A value read from text keeps only the last of a repeated key, so the
// parser reports repeats apart: the file's rule refuses a known key given
// twice ("duplicate field `jobs`") and lets an unknown one pass.
std::optional<std::string> repeated_config_key(std::string_view key);

// The exact saved form: two-space indentation, no line end after the brace.
std::string render_config(const Config& c);

// Where this launcher runs from and where its settings live, told once at
// start-up and handed to every command (tests give folders of their own).
struct Places {
  fs::path launcher;                 // the folder of the running executable
  std::optional<fs::path> settings;  // the per-user configuration folder; none without a home
};

// The running launcher's folder and the per-user configuration folder of
// the environment ($XDG_CONFIG_HOME when absolute, else ~/.config).
Places running_places();

// Never fails: a missing or faulty file gives the default record.
Config load_config(const Places& places);
Config load_config_from(const fs::path& file);

// Errors: check_folder_settings' text (nothing is written then), the path
// resolver's text, or "cannot save launcher settings: {}".
Result<void> save_config(const Places& places, const Config& c);
Result<void> save_config_to(const fs::path& file, const Config& c);

}  // namespace core
