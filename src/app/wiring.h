#pragma once
// The one wiring both entries share: the App around a shell, its calls routed
// to the dispatcher and its destruction to the running build.

#include <optional>
#include <string>

#include "app/app.h"
#include "app/dispatch.h"
#include "shell/host.h"

namespace app {

// Builds the App and the dispatcher around `shell` (both live until the
// process ends: worker threads keep references into them), hands every call to
// the dispatcher and the window's destruction to stop_setup_on_window_destroyed.
App& wire(shell::Shell& shell, CommandTable table, core::Places places, Services services = {});

// The window is gone: mark the setup as cancelled and end the build's tree.
void stop_setup_on_window_destroyed(App& app);

// Before the window opens (release packages only): an update cut short is
// undone and what updates left beside the launcher is cleared. Answers what
// could not be put right; start-up prints it on standard error and hands it
// to show_earlier_update.
std::optional<std::string> settle_earlier_update(const core::Places& places);

// The note of settle_earlier_update becomes the update status (an error), so
// the update card shows it until an update runs.
void show_earlier_update(App& app, const std::optional<std::string>& note);

}  // namespace app
