#pragma once
// The launcher's window on Windows: a frameless Win32 window with WebView2
// showing the embedded page, beside the GTK one (the host, the message rules,
// the event order and the asset table are the same; only the window differs).

#include <memory>

#include "platform/result.h"
#include "shell/host.h"

namespace shell {

// Loads WebView2Loader.dll from the executable's folder and checks that a
// WebView2 runtime is installed. When none is (or the loader is missing) it
// says so in a message box with the runtime's download address and fails.
Result<std::unique_ptr<Shell>> make_webview2_shell();

}  // namespace shell
