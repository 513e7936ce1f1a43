// The test bridge's entry point: the launcher's backend behind loopback HTTP.

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "app/services.h"
#include "app/wiring.h"
#include "core/config.h"
#include "core/json_text.h"
#include "core/layout.h"
#include "core/product.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/path.h"
#include "shell/bridge/bridge.h"
#include "transfer/services.h"
#include "upscalers/fsr_download.h"
#include "upscalers/streamline_download.h"

namespace {

// Tests point the outside services at a server of their own on loopback.
// Only the bridge reads these; the launcher always uses the build's settings.
void take_service_bases_from_environment(app::Services& services) {
  auto bases = services.bases;
  if (auto base = platform::env_var("QM4_BRIDGE_RELEASE_BASE")) bases.release = *base;
  if (auto base = platform::env_var("QM4_BRIDGE_VENDOR_BASE")) bases.vendor = *base;
  if (auto base = platform::env_var("QM4_BRIDGE_FSR_BASE")) bases.fsr = *base;
  services.bases = transfer::without_trailing_slashes(std::move(bases));
}

// Tests serve small files of their own in place of the vendors' upscaler
// files: QM4_BRIDGE_UPSCALER_MANIFEST is a JSON object from file names to
// {"size": bytes, "sha256": digest or ""}, either key optional. The launcher
// itself never reads it. Answers why it cannot be used, or nothing.
std::optional<std::string> take_upscaler_manifest_from_environment(app::Services& services) {
  auto text = platform::env_var("QM4_BRIDGE_UPSCALER_MANIFEST");
  if (!text) return std::nullopt;
  std::set<std::string> known{streamline::streamline_archive().name};
  for (const auto& file : fsr::fsr_files()) known.insert(file.name);
  auto read = core::read_json(*text);
  if (!read || !read->is_object()) return "it is not a JSON object";
  const nlohmann::json& object = *read;
  std::map<std::string, streamline::VendorOverride> overrides;
  for (const auto& [name, value] : object.items()) {
    if (!known.contains(name)) return "no upscaler download has a file named " + name;
    if (!value.is_object()) return name + ": not an object";
    streamline::VendorOverride entry;
    if (auto size = value.find("size"); size != value.end()) {
      if (!size->is_number_unsigned()) return name + ": size is not a number of bytes";
      entry.size = size->get<std::uint64_t>();
    }
    if (auto sha = value.find("sha256"); sha != value.end()) {
      if (!sha->is_string()) return name + ": sha256 is not text";
      const auto digest = sha->get<std::string>();
      if (!(digest.empty() ||
            (digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos)))
        return name + ": sha256 is not 64 lowercase hexadecimal digits or empty";
      entry.sha256 = digest;
    }
    overrides[name] = entry;
  }
  services.vendor_overrides = std::move(overrides);
  return std::nullopt;
}

// Tests fix the free space every folder reports, so the disk checks answer
// alike on every machine.
void take_free_space_from_environment(app::Services& services) {
  auto text = platform::env_var("QM4_BRIDGE_FREE_SPACE");
  if (!text) return;
  std::uint64_t bytes = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), bytes);
  if (error == std::errc() && end == text->data() + text->size())
    services.free_space = [bytes](const std::filesystem::path&) -> std::optional<std::uint64_t> { return bytes; };
}

// Tests see what the page asks to open: the program named here gets each
// address in place of the desktop's opener.
void take_opener_from_environment(app::Services& services) {
  auto opener = platform::env_var("QM4_BRIDGE_OPENER");
  if (opener && !opener->empty()) services.opener = {*opener};
}

// Each page test gives its bridge a settings folder of its own through
// XDG_CONFIG_HOME, which the Linux folder follows already. Windows' roaming
// folder ignores it, so every bridge under one wine prefix would share one:
// the bridge, never the launcher, takes it there too. A rooted path without a
// drive ("/tmp/...") is on the drive of the working folder.
core::Places bridge_places() {
  core::Places places = core::running_places();
  auto base = platform::env_var("XDG_CONFIG_HOME");
  if (!base) return places;
  auto folder = platform::path_from_text(*base);
  auto app = platform::path_from_text(core::APP_IDENTIFIER);
  if (folder && app && folder->has_root_directory()) places.settings = *folder / *app;
  return places;
}

}  // namespace

int main() {
  app::Services services;
  take_service_bases_from_environment(services);
  take_free_space_from_environment(services);
  take_opener_from_environment(services);
  if (auto why = take_upscaler_manifest_from_environment(services)) {
    fmt::print(stderr, "QM4_BRIDGE_UPSCALER_MANIFEST cannot be used: {}\n", *why);
    return 2;
  }
  const core::Places places = bridge_places();
  const auto note = app::settle_earlier_update(places);
  if (note) fmt::print(stderr, "{}\n", *note);
  shell::run_bridge([&places, &note, &services](shell::Shell& bridge) {
    app::show_earlier_update(app::wire(bridge, app::product_commands(), places, std::move(services)), note);
  });
}
