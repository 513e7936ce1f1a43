#pragma once
// The player's game files: which folder of a dump to build from, whether it is
// the supported game version, and which downloadable content it holds. Only
// save_dump writes (the `dump_dir` setting); the rest inspects files.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/layout.h"
#include "platform/result.h"

namespace setup {

namespace fs = std::filesystem;

// One line of qm4/supported_builds.txt.
struct SupportedBuild {
  std::string id;  // 40 upper-case hexadecimal digits
  std::string label;
};

struct CandidateCheck {
  std::string label;
  bool ok = false;
};

// A folder that may hold the game files. Paths stay native; the JSON form
// shows them through display_path.
struct DumpCandidate {
  std::string kind;  // "folder", "update" or "base"
  std::string version;
  fs::path path;
  fs::path exefs;
  fs::path romfs;
  bool ok = false;
  std::vector<CandidateCheck> checks;
};

struct DumpCheck {
  fs::path folder;  // the trimmed folder as given (native)
  bool exists = false;
  std::vector<std::string> errors;
  std::vector<DumpCandidate> candidates;
  std::optional<DumpCandidate> chosen;
  std::optional<fs::path> dlc_dir;
  std::vector<std::string> dlc;
};

// What a command that needs the game files works from: its layout and the
// chosen dump's folders; rebuilt on every call.
struct BuildContext {
  core::Layout layout;
  fs::path exefs;
  fs::path romfs;
  std::optional<fs::path> dlc;
};

void to_json(nlohmann::ordered_json& j, const CandidateCheck& c);
void to_json(nlohmann::ordered_json& j, const DumpCandidate& c);
void to_json(nlohmann::ordered_json& j, const DumpCheck& c);

// Never fails: a missing, unreadable or non-UTF-8 file is an empty list.
std::vector<SupportedBuild> read_supported_builds(const fs::path& repo);
std::vector<SupportedBuild> parse_supported_builds(std::string_view text);

// The order in which update folders are tried (a strict weak order for a
// stable sort): numeric names first, the larger number first; then the others
// in descending byte order.
bool update_before(std::string_view a, std::string_view b);

DumpCandidate check_dump_candidate(std::string kind, std::string version, const fs::path& folder,
                                   const std::vector<SupportedBuild>& builds);
DumpCheck analyse_dump_folder(std::string_view folder_text, const std::vector<SupportedBuild>& builds);

// The analysis for a command. Error: the text of platform::path_from_text for
// a folder whose text it refuses.
Result<DumpCheck> validate_dump(const core::Layout& layout, const fs::path& folder);
// As validate_dump; when a candidate is chosen the trimmed folder becomes the
// `dump_dir` setting (the layout's settings with it stored in `places`), else
// the check's message is the error.
Result<DumpCheck> save_dump(const core::Places& places, const core::Layout& layout, const fs::path& folder);

// The game files of the `dump_dir` setting, or the sentence for the player
// (no folder chosen, or why the chosen one is not usable).
Result<BuildContext> load_build_context(const core::Layout& layout);

}  // namespace setup
