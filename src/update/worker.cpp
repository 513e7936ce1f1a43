/*
 * Runs the self-update as one detached job around a shared status. start_update checks the
 * request, claims the status and starts run_update, whose steps are download, unpack, install and
 * rebuild check; the first failure ends the chain and becomes the final status. The calling side
 * and the worker meet in Shared, which holds the status and the offered release under
 * status_mutex, and the cancel flag. remember_offered_release must have stored the same release
 * before start_update accepts it.
 */
#include "update/worker.h"

#include <fmt/format.h>

#include <mutex>

#include "core/config.h"
#include "core/layout.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/tree.h"
#include "transfer/transfer.h"

namespace update {

namespace {

constexpr double MIB = 1024.0 * 1024.0;

// The worker's writes: each replaces the status under the lock and sends a
// copy after releasing it.
class Job {
 public:
  Job(Shared& shared, const Release& release, const core::EventSink& events)
      : m_shared(shared), m_release(release), m_events(events) {}

  // Changes the fields in place, so the version set when the job was claimed survives every
  // progress write. finish builds its status from scratch instead and has to set the version
  // again.
  void set_running(std::string phase, std::uint64_t done, std::uint64_t total, std::string message) {
    UpdateStatus copy;
    {
      std::lock_guard lock(m_shared.status_mutex);
      auto& status = m_shared.status;
      status.state = core::RunState::running;
      status.phase = std::move(phase);
      status.done = done;
      status.total = total;
      status.message = std::move(message);
      copy = status;
    }
    // Sent from the copy, so a slow event sink does not keep readers of the status waiting for the
    // lock.
    send(copy);
  }

  // Polled between steps. The download does not go through here: it gets the flag itself.
  Result<void> check_cancel() const {
    if (m_shared.cancel_requested()) return fail_text("Update cancelled.");
    return {};
  }

  void finish(const Result<RebuildDecision>& outcome) {
    UpdateStatus status;
    status.version = m_release.version;
    if (outcome) {
      status.state = core::RunState::done;
      status.phase = "done";
      status.message = fmt::format("Version {} is installed. Restart the launcher to use it.", m_release.version);
      status.rebuild = outcome->rebuild;
      status.rebuild_reason = outcome->reason;
    } else {
      // Phase, counters and rebuild keep their defaults, so a failed or cancelled update reports
      // an empty phase, 0 of 0 and a null rebuild.
      status.state = core::RunState::error;
      status.message = outcome.error();
    }
    m_shared.set_status(status);
    send(status);
  }

 private:
  void send(const UpdateStatus& status) const {
    if (m_events) m_events(STATUS_EVENT, nlohmann::ordered_json(status));
  }

  // References only: the Job lives on run_update's stack, and what it refers to has to outlive
  // that call.
  Shared& m_shared;
  const Release& m_release;
  const core::EventSink& m_events;
};

// The package file's name becomes a path in `update`: it must name a file
// there and nothing else.
bool usable_file_name(const std::string& name) {
  // The explicit length 3 keeps the NUL in the searched set; as a plain C string the literal would
  // end before it. A single "." needs its own test because the search for ".." does not match it.
  // That search also refuses harmless names such as "a..b.zip".
  return !name.empty() && name != "." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos &&
         name.find("..") == std::string::npos;
}

// Looks at the entry itself, so a link to a regular file answers false. A missing path or a failed
// query answers false too.
bool is_regular_file_here(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// The verified package in `zip`: a complete earlier download when its size
// and digest match, else a fresh download.
Result<void> fetch_package(Job& job, Shared& shared, const Release& release, const fs::path& zip,
                           const Outside& outside) {
  // The size is compared first because it is cheap: a partial file is never hashed and goes
  // straight to the download below.
  if (is_regular_file_here(zip) && size_or_zero(zip) == release.size) {
    auto digest = transfer::sha256_file(zip);
    // An unreadable file ends the update here, while a digest that differs falls through to a
    // fresh download.
    if (!digest) return std::unexpected(digest.error());
    if (*digest == release.sha256) return {};
  }
  transfer::Download download;
  download.url = release.asset_url;
  download.final_path = zip;
  download.sha256 = release.sha256;
  download.variant = transfer::DownloadVariant::Update;
  // Points into Shared, so cancel_update reaches a transfer that is already running.
  download.cancel = &shared.cancel;
  // This callback and the next capture locals by reference, which holds because the transfer is
  // called before this function returns. With 52,428,800 of 104,857,600 bytes the text says "50 of
  // 100 MiB".
  download.progress = [&](std::uint64_t part) {
    job.set_running("download", part, release.size,
                    fmt::format("Downloading {} ({:.0f} of {:.0f} MiB)", release.asset_name,
                                static_cast<double>(part) / MIB, static_cast<double>(release.size) / MIB));
  };
  download.before_verify = [&] { job.set_running("verify", 0, 0, "Checking the download"); };
  download.program_dir = outside.program_dir;
  return transfer::curl_download(download);
}

Result<RebuildDecision> update_steps(Job& job, Shared& shared, const Release& release, const fs::path& launcher,
                                     const fs::path& game, const FileOps& ops, const Outside& outside) {
  // A SHA-256 digest is 64 hex digits. Only the length is tested here, which stops an empty or
  // shortened digest before any folder is made.
  if (release.sha256.size() != 64)
    return fail_text(
        "Vantrel lists no checksum for this download, so it cannot be verified. Download the package from the "
        "release page instead.");
  // Has to come before the name is joined to the folder: with `/`, an absolute right-hand path
  // would replace the folder altogether.
  if (!usable_file_name(release.asset_name)) return fail_text("The release's file name is not usable.");
  const fs::path folder = launcher / "update";
  if (auto made = core::make_folder(folder); !made) return platform::fs_error("create", folder, made.error());

  const fs::path zip = folder / release.asset_name;
  if (auto fetched = fetch_package(job, shared, release, zip, outside); !fetched)
    return std::unexpected(fetched.error());
  if (auto cancelled = job.check_cancel(); !cancelled) return std::unexpected(cancelled.error());

  job.set_running("unpack", 0, 0, "Unpacking");
  const fs::path stage = folder / "stage";
  auto root = unpack_release(zip, stage, outside);
  if (!root) return std::unexpected(root.error());
  // The last cancel point. install_release is not given the flag, so a cancel that arrives later
  // does not stop the files being replaced half-way.
  if (auto cancelled = job.check_cancel(); !cancelled) return std::unexpected(cancelled.error());

  job.set_running("install", 0, 0, "Installing");
  // A failed install returns before the zip is deleted, so the next attempt can reuse it through
  // fetch_package.
  if (auto installed = install_release(launcher, *root, folder / "old", ops); !installed)
    return std::unexpected(installed.error());
  (void)platform::unlink_file(zip);
  (void)platform::remove_tree(stage);

  job.set_running("check", 0, 0, "Checking whether the game has to be built again");
  return check_rebuild(launcher, game);
}

// The package root: the stage itself when it holds the launcher, else its
// only folder.
Result<fs::path> find_package_root(const fs::path& stage) {
  if (core::is_file(stage / core::LAUNCHER_EXE)) return stage;
  auto entries = platform::list_folder(stage);
  if (!entries) return std::unexpected(entries.error());
  std::optional<fs::path> root;
  for (const auto& entry : *entries) {
    // Loose files beside the folder are ignored. One folder and a readme give that folder; two
    // folders, or none, are refused.
    if (entry.info.kind != platform::EntryKind::Folder) continue;
    if (root) return fail_text("The package does not have the expected layout.");
    root = stage / entry.name;
  }
  if (!root) return fail_text("The package does not have the expected layout.");
  return *root;
}

}  // namespace

void remember_offered_release(Shared& shared, const Release& release) {
  std::lock_guard lock(shared.status_mutex);
  shared.offered = release;
}

Result<void> start_update(const std::shared_ptr<Shared>& shared, const Release& release,
                          const Result<core::Layout>& layout, const core::Busy& busy, core::EventSink events,
                          Outside outside) {
  // A release package is its own repository, so its layout always resolves
  // from settings that were read: no layout means a checkout.
  if (!layout || !layout->release()) return fail_text("Updates are for the release package. In a checkout, use git.");
  if (release.asset_url.empty()) return fail("Release {} has no package for this system yet.", release.version);
  if (busy.setup_running) return fail_text("Setup is running. Wait for it or pause it first.");
  if (busy.game_running) return fail_text("The game is running. Close it first.");
  {
    std::lock_guard lock(shared->status_mutex);
    // An empty `offered` also compares unequal, so without an earlier successful check every
    // release is refused. The block ends the lock before claim is called.
    if (shared->offered != release) return fail_text(NOT_OFFERED);
  }
  // Written by claim before the thread starts, so a poll right after this call already sees a
  // running update.
  UpdateStatus first;
  first.state = core::RunState::running;
  first.phase = "download";
  first.message = "Starting";
  first.version = release.version;
  // Also clears the cancel flag: one set while no update ran is forgotten.
  if (!shared->claim(std::move(first))) return fail_text("An update is already running.");

  // Everything is captured by value, and the shared_ptr keeps the state alive: the caller's
  // references may be gone long before the detached thread ends.
  platform::start_detached([shared, release, launcher = layout->launcher, game = layout->game,
                            events = std::move(events), outside = std::move(outside)] {
    run_update(*shared, release, launcher, game, events, system_file_ops(), outside);
  });
  return {};
}

void run_update(Shared& shared, const Release& release, const fs::path& launcher, const fs::path& game,
                const core::EventSink& events, const FileOps& ops, const Outside& outside) {
  // Runs the whole job on the calling thread and always reaches finish when the steps return,
  // whether they succeeded or not.
  Job job(shared, release, events);
  job.finish(update_steps(job, shared, release, launcher, game, ops, outside));
}

UpdateStatus update_status(Shared& shared) { return shared.get_status(); }

// Raises the flag and returns at once. The status stays "running" until the worker notices, and a
// cancel point then ends it as an error with "Update cancelled."
void cancel_update(Shared& shared) { shared.request_cancel(); }

// "a.dll: Can't restore time" followed by "Error exit delayed" gives true: the first line sets
// `harmless`, the second is skipped. Empty text, or the closing line alone, gives false, because
// nothing then explains the nonzero exit.
bool unpack_errors_are_harmless(std::string_view errors) {
  bool harmless = false;
  while (!errors.empty()) {
    auto end = errors.find('\n');
    std::string_view raw = errors.substr(0, end);
    // The last line may lack a newline: `end` is then npos, `raw` takes the rest, and the emptied
    // `errors` ends the loop.
    errors = end == std::string_view::npos ? std::string_view() : errors.substr(end + 1);
    const std::string line = platform::ascii_lower(platform::trim_white_space(raw));
    if (line.empty() || line.find("error exit delayed") != std::string::npos) continue;
    if (line.find("can't restore time") == std::string::npos && line.find("cannot utime") == std::string::npos)
      return false;
    harmless = true;
  }
  return harmless;
}

Result<fs::path> unpack_release(const fs::path& zip, const fs::path& stage, const Outside& outside) {
  // Files left from an earlier attempt would mix with the new package and could satisfy the
  // PACKAGE_FILES test in its place.
  if (auto cleared = platform::remove_tree(stage); !cleared)
    return platform::fs_error("clear", stage, cleared.error().reason());
  if (auto made = core::make_folder(stage); !made) return platform::fs_error("create", stage, made.error());
  // A small package may hold a member of any size: what it unpacks to must
  // fit before bsdtar writes anything, or the disk fills up.
  auto need = transfer::archive_unpacked_size(zip, outside.program_dir);
  if (!need) return fail("Unpacking failed: {}", need.error());
  // An unknown amount of free space does not refuse the update. In the message the need is rounded
  // up and the free space down, so the two never look equal: 5,242,881 bytes needed with 5,242,880
  // free reads as 6 MiB and 5 MiB.
  if (auto free = outside.free_space(stage); free && *free < *need)
    return fail("Not enough disk space to unpack the update: it needs {} MiB, and only {} MiB is free in {}.",
                (*need >> 20) + ((*need & 0xFFFFF) != 0), *free >> 20, platform::to_utf8(stage));
  // Without "-P" bsdtar writes nothing outside the stage: it refuses ".."
  // and paths through a link, and strips a leading "/".
  auto output = transfer::extract_archive(zip, stage, {}, outside.program_dir);
  if (!output) return fail("cannot run tar.exe: {}", output.error());
  // A nonzero exit alone is not a failure: bsdtar also ends that way when it could not set file
  // times, and the file checks below still follow.
  if (!output->status.success()) {
    const std::string errors = platform::utf8_lossy(output->err);
    if (!unpack_errors_are_harmless(errors)) return fail("Unpacking failed: {}", platform::trim_white_space(errors));
  }
  auto root = find_package_root(stage);
  if (!root) return root;
  // Regular files, never links: a link would install whatever it names as
  // the launcher or its Python.
  for (auto name : PACKAGE_FILES)
    if (!is_regular_file_here(*root / name)) return fail("The package is missing {}.", name);
  // Runs after the regular-file test because permissions follows links. With `add` the bits
  // already set are kept.
  for (auto name : PACKAGE_PROGRAMS) {
    std::error_code ec;
    fs::permissions(*root / name,
                    fs::perms::owner_exec | fs::perms::owner_read | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    if (ec) return fail("cannot make {} runnable: {}", platform::to_utf8(*root / name), platform::error_text(ec));
  }
  return root;
}

}  // namespace update
