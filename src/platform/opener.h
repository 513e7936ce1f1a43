#pragma once
// The desktop's opener (the counterpart of handing a path to Explorer): shows
// a folder in the file manager, a file in the program associated with it.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

namespace fs = std::filesystem;

// The path made absolute as a file:// address, every byte outside the
// unreserved set and '/' percent-encoded. Handing the opener an address,
// never the bare text, keeps a name such as "-x" or "http:" from reading as
// an option or a web address.
std::string file_uri(const fs::path& path);

// The program and leading arguments to start in place of the desktop's
// opener, the address appended; empty: the desktop's own. Only tests name one.
using Opener = std::vector<std::string>;

// Starts `xdg-open ADDRESS` (or `gio open ADDRESS` when xdg-open cannot be
// started), or `opener` when it names a program, and does not wait. Error:
// the failed start ("cannot start xdg-open: No such file or directory (os
// error 2)").
Result<void> open_path(const fs::path& path, const Opener& opener = {});

}  // namespace platform
