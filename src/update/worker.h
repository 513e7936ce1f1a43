#pragma once
// The self-update job. start_update refuses or starts the worker, which
// downloads the release's package into `update` beside the launcher (or
// reuses a complete earlier download), verifies it, unpacks it into
// `update/stage`, installs it over the launcher folder and decides whether
// the game must be built again. Every write of the worker is sent to the page
// as "update-status"; the page polls update_status instead.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/events.h"
#include "core/layout.h"
#include "core/product.h"
#include "platform/fs.h"
#include "platform/result.h"
#include "platform/tools.h"
#include "update/install.h"
#include "update/release.h"
#include "update/state.h"

namespace update {

namespace fs = std::filesystem;

// The files a package root must hold, in the order they are tested.
inline constexpr std::array<std::string_view, 4> PACKAGE_FILES{core::LAUNCHER_EXE, "runtime/qm4_rt.dll",
                                                               "engine/qm4_quorle_setup.py", "tools/python/python.exe"};
// Of them, the programs. bsdtar gives members stored without Unix modes mode
// 0600, and the launcher must start after the update and start its Python.
inline constexpr std::array<std::string_view, 2> PACKAGE_PROGRAMS{core::LAUNCHER_EXE, "tools/python/python.exe"};

inline constexpr const char* NOT_OFFERED =
    "This release was not offered by the last update check. Check for updates again.";

// What the worker reaches beyond the launcher's own files: the launcher's is
// the system's; tests hand in their own.
struct Outside {
  fs::path program_dir = platform::system_program_dir();  // where curl and bsdtar are looked for
  platform::FreeSpaceProbe free_space = platform::free_space;
};

// Remembers the release a successful check answered: the only one
// start_update accepts, so a page cannot have the launcher download and
// install from an address, or with a digest, that the release service did
// not give.
void remember_offered_release(Shared& shared, const Release& release);

// Refuses, in order: a checkout, a release without a package, a running
// setup, a running game, a release the last check did not offer, a running
// update. Otherwise sets the status to the start of a download and starts
// run_update on a thread of its own for the launcher folder and the game
// folder of `layout`. A release package is its own repository, so a layout
// that could not be resolved is a checkout's.
Result<void> start_update(const std::shared_ptr<Shared>& shared, const Release& release,
                          const Result<core::Layout>& layout, const core::Busy& busy, core::EventSink events,
                          Outside outside = {});

// The worker, on its own thread; ends with the final write. Every write is
// sent as STATUS_EVENT.
void run_update(Shared& shared, const Release& release, const fs::path& launcher, const fs::path& game,
                const core::EventSink& events, const FileOps& ops = system_file_ops(), const Outside& outside = {});

// A copy of the status ("idle" before any update).
UpdateStatus update_status(Shared& shared);

// Asks the worker to stop at its next cancel point.
void cancel_update(Shared& shared);

// Whether bsdtar's standard error after a nonzero exit only says that it
// could not set stored file times: at least one such line, no other, and
// its closing "error exit delayed" line ignored.
bool unpack_errors_are_harmless(std::string_view errors);

// Unpacks the zip into `stage` (cleared first) and answers the package root:
// `stage` itself when it holds the launcher, else its one folder. Every name
// of PACKAGE_FILES must be a regular file under it; the programs among them
// are made runnable.
Result<fs::path> unpack_release(const fs::path& zip, const fs::path& stage, const Outside& outside = {});

}  // namespace update
