/*
 * Connects the App and its dispatcher to the shell, and carries the outcome of an earlier update
 * into the update status. Start-up calls settle_earlier_update before there is a shell, so its
 * note waits until wire has made the App.
 */
#include "app/wiring.h"

#include "setup/worker.h"
#include "update/install.h"
#include "update/leftovers.h"

namespace app {

App& wire(shell::Shell& shell, CommandTable table, core::Places places, Services services) {
  auto* launcher = new App(shell, std::move(places), std::move(services));
  shell.set_destroy_listener([launcher] { stop_setup_on_window_destroyed(*launcher); });
  auto* dispatcher = new Dispatcher(std::move(table), *launcher);
  shell.set_command_handler(
      [dispatcher](shell::Call call, shell::Reply reply) { dispatcher->dispatch(std::move(call), std::move(reply)); });
  return *launcher;
}

void stop_setup_on_window_destroyed(App& app) { setup::cancel_setup(*app.setup); }

std::optional<std::string> settle_earlier_update(const core::Places& places) {
  // The interrupted install is dealt with first, and only where release tools exist; the clearing
  // of leftovers follows in either case.
  if (core::release_tools_dir(places.launcher))
    update::finish_interrupted_install(places.launcher, core::update_backup_dir(places.launcher));
  return update::clean_update_leftovers(places.launcher);
}

void show_earlier_update(App& app, const std::optional<std::string>& note) {
  // Without a note the status stays untouched.
  if (!note) return;
  update::UpdateStatus status;
  status.state = core::RunState::error;
  status.message = *note;
  app.update->set_status(std::move(status));
}

}  // namespace app
