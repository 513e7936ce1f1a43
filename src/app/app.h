#pragma once
// The launcher's long-lived state: the shell it talks to, where the launcher
// and its settings are, and the five state objects, created once at start-up in this order and never torn down.

#include <memory>

#include "app/seam.h"
#include "app/services.h"
#include "core/config.h"
#include "core/events.h"
#include "core/layout.h"
#include "play/state.h"
#include "setup/state.h"
#include "shell/host.h"
#include "update/state.h"
#include "upscalers/fsr_state.h"
#include "upscalers/streamline_state.h"

namespace app {

struct App {
  App(shell::Host& host_, core::Places places_, Services services_ = {})
      : host(host_),
        places(std::move(places_)),
        services(std::move(services_)),
        events(events_to(host_)),
        window(host_) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  shell::Host& host;
  const core::Places places;
  // Read by the worker threads too: never changed after start-up.
  const Services services;
  // What the subsystems are handed in place of the shell.
  const core::EventSink events;
  ShellWindow window;

  // The settings as they are now; read afresh by every command.
  core::Config config() const { return core::load_config(places); }
  // The command's layout, resolved once from the launcher folder and the
  // settings. Error: core::REPO_NOT_FOUND.
  Result<core::Layout> layout() const { return core::resolve_layout(places.launcher, config()); }
  // Whether the game or a build runs now: what a command that must not run
  // beside either is told.
  core::Busy busy() const { return {play.game_running(), setup->running()}; }
  play::PlayState play;
  std::shared_ptr<setup::Shared> setup = std::make_shared<setup::Shared>();
  std::shared_ptr<update::Shared> update = std::make_shared<update::Shared>();
  std::shared_ptr<streamline::Shared> streamline = std::make_shared<streamline::Shared>();
  std::shared_ptr<fsr::Shared> fsr = std::make_shared<fsr::Shared>();
};

}  // namespace app
