#pragma once
// The launcher's window: GTK 3 with WebKitGTK showing the embedded page.

#include <memory>

#include "platform/result.h"
#include "shell/host.h"

namespace shell {

// Initialises GTK; fails with the toolkit's description (no display, ...).
Result<std::unique_ptr<Shell>> make_gtk_shell();

}  // namespace shell
