// The test bridge's entry point: the launcher's backend behind loopback HTTP.

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "app/wiring.h"
#include "core/layout.h"
#include "platform/fs.h"
#include "shell/bridge/bridge.h"
#include "update/leftovers.h"
#include "update/services.h"

namespace {

// Tests point the outside services at a server of their own on loopback.
// Only the bridge reads these; the launcher always uses the build's settings.
void take_service_bases_from_environment() {
  auto bases = update::service_bases();
  if (auto base = platform::env_var("QM4_BRIDGE_RELEASE_BASE")) bases.release = *base;
  if (auto base = platform::env_var("QM4_BRIDGE_VENDOR_BASE")) bases.vendor = *base;
  if (auto base = platform::env_var("QM4_BRIDGE_FSR_BASE")) bases.fsr = *base;
  update::set_service_bases(std::move(bases));
}

// Tests fix the free space every folder reports, so the disk checks answer
// alike on every machine.
void take_free_space_from_environment() {
  auto text = platform::env_var("QM4_BRIDGE_FREE_SPACE");
  if (!text) return;
  std::uint64_t bytes = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), bytes);
  if (error == std::errc() && end == text->data() + text->size()) platform::set_free_space_for_tests(bytes);
}

}  // namespace

int main() {
  take_service_bases_from_environment();
  take_free_space_from_environment();
  const core::Places places = core::running_places();
  if (auto note = update::clean_update_leftovers(places.launcher)) fmt::print(stderr, "{}\n", *note);
  shell::run_bridge([&places](shell::Shell& bridge) { app::wire(bridge, app::product_commands(), places); });
}
