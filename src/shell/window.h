#pragma once
// The launcher's window on the system it is built for: GTK 3 with WebKitGTK
// (shell/gtk) on Linux, WebView2 (shell/webview2) on Windows. A program links
// the one window library of its system, which provides this.

#include <memory>

#include "platform/result.h"
#include "shell/host.h"

namespace shell {

// The window, ready to run; fails with the system's own description (no
// display, no WebView2 runtime, ...).
Result<std::unique_ptr<Shell>> make_window_shell();

}  // namespace shell
