#pragma once
// The release check: asks the release service for the project's release
// list, picks the release with the highest version and tells whether it is
// newer than the running launcher.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/result.h"
#include "platform/tools.h"
#include "transfer/services.h"

namespace update {

// Owner and repository name on the release service.
inline constexpr std::string_view REPOSITORY = "Pelwick/qm4-va2-recomp";
// When set to a parsable version, the launcher reports it as its own.
// The largest release list read. A real one (20 releases with their notes) is
// a few hundred KiB; anything far larger is refused instead of being held in
// memory whole.
inline constexpr std::size_t RELEASE_LIST_CAP = 16u << 20;
inline constexpr const char* PRETEND_VERSION_VAR = "JORV_LAUNCHER_PRETEND_VERSION";

// A published release as the page shows it and hands back to start_update.
struct Release {
  std::string version;     // the tag without its leading "v"s
  std::string name;        // the title, else the tag as it stands
  std::string notes;       // with LF line ends
  std::string page;        // the release's web page
  std::string asset_name;  // the chosen package, empty when none matched
  std::string asset_url;
  std::uint64_t size = 0;
  std::string sha256;  // lowercase, as published (its length is checked when an update starts)
  bool operator==(const Release&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Release& r);
// The page's `Release` handed back to start_update: all eight keys (or, as
// the reader also takes a struct, a list of the eight values in order),
// `size` an unsigned integer and the others texts. The error is the reader's
// account of the first value that does not fit ("missing field `size`").
Result<Release> release_from_json(const nlohmann::ordered_json& value);

// The answer of check_update.
struct UpdateCheck {
  std::string current;
  Release latest;
  bool newer = false;
  bool package = false;  // the launcher runs from a release package
};
void to_json(nlohmann::ordered_json& j, const UpdateCheck& c);

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

// "v1.2.3", " 1.2 ", "1.2.3-beta": major required, minor and patch 0 when
// missing; parts after the third are ignored.
std::optional<Version> parse_version(std::string_view text);

// Describes one element of the release list; never fails, missing or
// mistyped keys give empty values.
Release parse_release(const nlohmann::json& value);

// Picks the release from the service's parsed answer (a list, or a single
// release object).
Result<Release> choose_release(const nlohmann::json& answer);
// The same from the answer's bytes, which must be JSON.
Result<Release> read_release_list(std::string_view body);

// The running launcher's version text: `pretend` when it is set, valid UTF-8
// and parsable (kept exactly as given), else the package version.
std::string current_version(const std::optional<std::string>& pretend);
// The same, with `pretend` read from the environment.
std::string current_version();

// Where the release list comes from and how it is asked for: the launcher
// uses the build's service; the test bridge and tests hand in their own.
struct ReleaseService {
  std::string base = transfer::build_service_bases().release;  // without a trailing "/"
  // Seconds curl waits between the query's attempts; 0 (the launcher's
  // setting) leaves curl its own growing waits of 1 s, then 2 s. Tests
  // shorten them; the number of attempts never changes.
  int retry_delay = 0;
  std::filesystem::path program_dir = platform::system_program_dir();  // where curl is looked for
};

// The release list query: curl's head, then the query's own arguments.
platform::SpawnOptions release_query(const ReleaseService& service);

// Runs the query against `service` (blocking) and describes the newest
// release.
Result<UpdateCheck> query_latest_release(const std::string& current, bool package, const ReleaseService& service = {});

}  // namespace update
