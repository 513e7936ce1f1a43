#pragma once
// The one wiring both entries share: the App around a shell, its calls routed
// to the dispatcher and its destruction to the running build.

#include "app/app.h"
#include "app/dispatch.h"
#include "shell/host.h"

namespace app {

// Builds the App and the dispatcher around `shell` (both live until the
// process ends: worker threads keep references into them), hands every call to
// the dispatcher and the window's destruction to stop_setup_on_window_destroyed.
App& wire(shell::Shell& shell, CommandTable table, core::Places places);

// The window is gone: mark the setup as cancelled and end the build's tree.
void stop_setup_on_window_destroyed(App& app);

}  // namespace app
