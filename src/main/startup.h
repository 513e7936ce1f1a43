#pragma once
// Start-up and shut-down: the launcher's outermost frame.

#include <filesystem>
#include <optional>

#include "main/app.h"

namespace app {

namespace fs = std::filesystem;

// The folder that holds the running launcher; "." when it cannot be told.
fs::path launcher_dir();

// `tools` beside the launcher when `tools/python/python.exe` is a file there
// (a release package); nothing in a checkout.
std::optional<fs::path> release_tools_dir();
std::optional<fs::path> release_tools_dir(const fs::path& launcher);

// Removes what an earlier self-update left in `update` beside the launcher:
// the folders `old` and `stage`, every entry whose extension is exactly
// "part", then `update` itself when it is empty. Release packages only; every
// failure is ignored.
void clean_update_leftovers(const fs::path& launcher);

// The window is gone: mark the setup as cancelled and end the build's tree.
void stop_setup_on_window_destroyed(App& app);

}  // namespace app
