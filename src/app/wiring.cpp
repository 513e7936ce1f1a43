#include "app/wiring.h"

#include "setup/worker.h"

namespace app {

App& wire(shell::Shell& shell, CommandTable table, core::Places places) {
  auto* launcher = new App(shell, std::move(places));
  shell.set_destroy_listener([launcher] { stop_setup_on_window_destroyed(*launcher); });
  auto* dispatcher = new Dispatcher(std::move(table), *launcher);
  shell.set_command_handler(
      [dispatcher](shell::Call call, shell::Reply reply) { dispatcher->dispatch(std::move(call), std::move(reply)); });
  return *launcher;
}

void stop_setup_on_window_destroyed(App& app) { setup::cancel_setup(*app.setup); }

}  // namespace app
