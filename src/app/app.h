#pragma once
// The launcher's long-lived state: the shell it talks to and the five state
// objects, created once at start-up in this order and never torn down.

#include <memory>

#include "fsr/state.h"
#include "play/state.h"
#include "setup/state.h"
#include "shell/host.h"
#include "streamline/state.h"
#include "update/state.h"

namespace app {

struct App {
  explicit App(shell::Host& host_) : host(host_) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  shell::Host& host;
  play::PlayState play;
  std::shared_ptr<setup::Shared> setup = std::make_shared<setup::Shared>();
  std::shared_ptr<update::Shared> update = std::make_shared<update::Shared>();
  std::shared_ptr<streamline::Shared> streamline = std::make_shared<streamline::Shared>();
  std::shared_ptr<fsr::Shared> fsr = std::make_shared<fsr::Shared>();
};

}  // namespace app
