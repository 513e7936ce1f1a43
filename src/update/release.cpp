#include "update/release.h"

#include <fmt/format.h>

#include <charconv>

#include "core/json_text.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "transfer/transfer.h"

namespace update {

namespace {

using json = nlohmann::json;

// A key of an object when it holds a string; nothing otherwise.
const std::string* string_at(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::string string_or_empty(const json& value, const char* key) {
  const std::string* text = string_at(value, key);
  return text ? *text : std::string();
}

std::string_view without_leading_v(std::string_view text) {
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return text;
}

std::string_view repository_name() { return REPOSITORY.substr(REPOSITORY.find('/') + 1); }

// Whether a file name is the launcher package of a release (the source
// archives and other files are not).
bool is_package_name(std::string_view name) {
  if (name.size() <= 3 || !name.ends_with(".zip")) return false;
  if (name.find("-src") != std::string_view::npos) return false;
  std::string prefix = fmt::format("{}-", repository_name());
  return name.starts_with(prefix) || (name.size() > 16 && name.starts_with("QM4-package-dist-"));
}

const json* chosen_asset(const json& release) {
  if (!release.is_object()) return nullptr;
  auto assets = release.find("assets");
  if (assets == release.end() || !assets->is_array()) return nullptr;
  for (const auto& asset : *assets) {
    const std::string* name = string_at(asset, "name");
    if (name && is_package_name(*name)) return &asset;
  }
  return nullptr;
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

bool is_draft(const json& release) {
  if (!release.is_object()) return false;
  auto draft = release.find("draft");
  return draft != release.end() && draft->is_boolean() && draft->get<bool>();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Release& r) {
  j = nlohmann::ordered_json::object();
  j["version"] = r.version;
  j["name"] = r.name;
  j["notes"] = r.notes;
  j["page"] = r.page;
  j["asset_name"] = r.asset_name;
  j["asset_url"] = r.asset_url;
  j["size"] = r.size;
  j["sha256"] = r.sha256;
}

namespace {

using ojson = nlohmann::ordered_json;
constexpr const char* RELEASE_FIELDS[] = {"version",    "name",      "notes", "page",
                                          "asset_name", "asset_url", "size",  "sha256"};

Result<std::uint64_t> read_size(const ojson& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return fail("invalid value: integer `{}`, expected u64", value.dump());
  return fail_text(core::describe_mismatch(value, "u64"));
}

}  // namespace

Result<Release> release_from_json(const ojson& value) {
  const std::size_t count = std::size(RELEASE_FIELDS);
  if (value.is_array()) {
    if (value.size() < count)
      return fail("invalid length {}, expected struct Release with {} elements", value.size(), count);
    if (value.size() > count) return fail("invalid length {}, expected fewer elements in array", value.size());
  } else if (!value.is_object()) {
    return fail_text(core::describe_mismatch(value, "struct Release"));
  }
  std::string texts[count];
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const ojson* field = nullptr;
    if (value.is_array()) {
      field = &value[i];
    } else {
      auto it = value.find(RELEASE_FIELDS[i]);
      if (it == value.end()) return fail("missing field `{}`", RELEASE_FIELDS[i]);
      field = &*it;
    }
    if (std::string_view(RELEASE_FIELDS[i]) == "size") {
      auto read = read_size(*field);
      if (!read) return std::unexpected(read.error());
      size = *read;
    } else if (field->is_string()) {
      texts[i] = field->get<std::string>();
    } else {
      return fail_text(core::describe_mismatch(*field, "a string"));
    }
  }
  return Release{texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], size, texts[7]};
}

void to_json(nlohmann::ordered_json& j, const UpdateCheck& c) {
  j = nlohmann::ordered_json::object();
  j["current"] = c.current;
  j["latest"] = c.latest;
  j["newer"] = c.newer;
  j["package"] = c.package;
}

namespace {
// The number at the start of one dot-separated part ("3-beta" gives 3), or
// nothing without a leading digit or beyond 64 bits.
std::optional<std::uint64_t> next_version_part(std::string_view part) {
  std::size_t digits = 0;
  while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + digits, number);
  if (ec != std::errc()) return std::nullopt;
  return number;
}
}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::string_view rest = without_leading_v(platform::trim_white_space(text));
  std::string_view parts[3];
  for (auto& part : parts) {
    auto dot = rest.find('.');
    part = rest.substr(0, dot);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // A missing part is the empty view, which gives no number: 0.
  auto major = next_version_part(parts[0]);
  if (!major) return std::nullopt;
  return Version{*major, next_version_part(parts[1]).value_or(0), next_version_part(parts[2]).value_or(0)};
}

Release parse_release(const json& value) {
  Release release;
  std::string tag = string_or_empty(value, "tag_name");
  release.version = std::string(without_leading_v(tag));
  const std::string* name = string_at(value, "name");
  release.name = name && !name->empty() ? *name : tag;
  release.notes = crlf_to_lf(string_or_empty(value, "body"));
  release.page = string_or_empty(value, "html_url");
  if (const json* asset = chosen_asset(value)) {
    release.asset_name = string_or_empty(*asset, "name");
    release.asset_url = string_or_empty(*asset, "browser_download_url");
    auto size = asset->find("size");
    // Parsed text gives a non-negative integer the unsigned type, a value
    // built in code may carry it as signed.
    if (size != asset->end() && size->is_number_integer() &&
        (size->is_number_unsigned() || size->get<std::int64_t>() >= 0))
      release.size = size->get<std::uint64_t>();
    const std::string* digest = string_at(*asset, "digest");
    if (digest && digest->size() >= 7 && digest->starts_with("sha256:"))
      release.sha256 = platform::ascii_lower(std::string_view(*digest).substr(7));
  }
  return release;
}

Result<Release> choose_release(const json& answer) {
  if (answer.is_array()) {
    std::optional<Release> best;
    std::optional<Version> best_version;
    for (const auto& element : answer) {
      if (is_draft(element)) continue;
      Release release = parse_release(element);
      if (release.version.empty()) continue;
      auto version = parse_version(release.version);
      // A later release replaces the best only with a parsable, greater
      // version; equal versions keep the earlier one.
      if (!best || (version && (!best_version || *best_version < *version))) {
        best = std::move(release);
        best_version = version;
      }
    }
    if (!best) return fail("Vantrel has no published releases yet.");
    return *best;
  }
  if (string_at(answer, "tag_name")) return parse_release(answer);
  return fail("Vantrel sent an unexpected release list.");
}

Result<Release> read_release_list(std::string_view body) {
  auto answer = core::read_json(body);
  if (!answer) return fail("Vantrel sent an unexpected answer: {}", answer.error());
  return choose_release(*answer);
}

std::string current_version(const std::optional<std::string>& pretend) {
  if (pretend && platform::is_valid_utf8(*pretend) && parse_version(*pretend)) return *pretend;
  return QM4_VERSION;
}

std::string current_version() { return current_version(platform::env_var(PRETEND_VERSION_VAR)); }

platform::SpawnOptions release_query(const ReleaseService& service) {
  const std::string_view base = service.base;
  auto command = transfer::curl_command(service.program_dir);
  command.argv.insert(command.argv.end(),
                      {"--retry", "2", "--retry-all-errors", "--max-time", "30", "--header",
                       "Accept: application/vnd.vantrel+json", "--max-filesize", std::to_string(RELEASE_LIST_CAP)});
  // The release list is where every update's digest comes from: a redirect
  // must not move it off https.
  if (base.starts_with("https://")) command.argv.insert(command.argv.end(), {"--proto-redir", "=https"});
  if (service.retry_delay > 0)
    command.argv.insert(command.argv.end(), {"--retry-delay", std::to_string(service.retry_delay)});
  command.argv.push_back(fmt::format("{}/repos/{}/releases?per_page=20", base, REPOSITORY));
  return command;
}

Result<UpdateCheck> query_latest_release(const std::string& current, bool package, const ReleaseService& service) {
  auto output = platform::run_capture(release_query(service), RELEASE_LIST_CAP);
  if (!output) return fail("cannot run curl.exe: {}", output.error().reason());
  // curl refuses an answer announced larger than the cap (exit code 63); one
  // that does not announce its size is cut by the capture.
  constexpr int FILE_SIZE_EXCEEDED = 63;
  if (output->over_cap || output->status.code() == FILE_SIZE_EXCEEDED)
    return fail("Vantrel sent an unexpected answer: the answer is larger than {} MiB", RELEASE_LIST_CAP >> 20);
  if (!output->status.success()) {
    std::string err = platform::utf8_lossy(output->err);
    return fail("Could not reach Vantrel: {}", platform::trim_white_space(err));
  }

  auto latest = read_release_list(output->out);
  if (!latest) return std::unexpected(latest.error());

  UpdateCheck check;
  check.current = current;
  auto current_parsed = parse_version(current);
  auto latest_parsed = parse_version(latest->version);
  check.newer = current_parsed && latest_parsed && *current_parsed < *latest_parsed;
  check.latest = std::move(*latest);
  check.package = package;
  return check;
}

}  // namespace update
