/*
 * Runs the DLSS download and supplies the steps the FSR job shares with it. start_download refuses
 * the request or claims the state and starts a detached worker, which empties the `.download`
 * folder, fetches and unpacks one archive, installs its files and ends in finish_download. Worker
 * and page meet in DownloadState: the worker replaces the status as a whole, and the page raises a
 * cancel flag that is polled between steps and handed to the transfer.
 */
#include "upscalers/streamline_download.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "core/layout.h"
#include "core/text.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/tree.h"
#include "transfer/transfer.h"

namespace streamline {

namespace {

constexpr std::string_view ARCHIVE_NAME = "streamline-sdk-v2.14.16.zip";
constexpr std::string_view ARCHIVE_PATH =
    "/NVIDIA-RTX/Streamline/releases/download/v2.14.16/streamline-sdk-v2.14.16.zip";
constexpr std::string_view RELEASE_PAGE_PATH = "/NVIDIA-RTX/Streamline/releases/tag/v2.14.16";
// Serves as the manifest's size, the progress total and the size handed to the transfer, so it has
// to change together with the archive's name, path and checksum.
constexpr std::uint64_t ARCHIVE_SIZE = 276'016'170;
constexpr std::string_view INTERPOSER = "sl.interposer.dll";

constexpr double MIB = 1024.0 * 1024.0;

// "bin/x64/a.dll" gives "a.dll"; a member without a slash is returned whole.
std::string file_name_of(std::string_view member) {
  auto slash = member.rfind('/');
  return std::string(slash == std::string_view::npos ? member : member.substr(slash + 1));
}

}  // namespace

// Looked up by file name. Size and digest are replaced independently, so an override may give just
// one of them.
VendorFile with_override(VendorFile file, const Vendors& vendors) {
  auto found = vendors.overrides.find(file.name);
  if (found == vendors.overrides.end()) return file;
  if (found->second.size) file.size = *found->second.size;
  if (found->second.sha256) file.sha256 = *found->second.sha256;
  return file;
}

// Names the first file without a digest, together with the build setting that would supply it.
// nullopt means the whole list can be verified.
std::optional<std::string> missing_checksum(const std::vector<VendorFile>& files) {
  for (const auto& file : files)
    if (file.sha256.empty())
      return fmt::format("This build has no checksum for {}; set {} when building to enable this download.", file.name,
                         file.setting);
  return std::nullopt;
}

void to_json(nlohmann::ordered_json& j, const ManifestAsset& a) {
  j = nlohmann::ordered_json{{"name", a.name}, {"url", a.url}, {"size", a.size}, {"sha256", a.sha256}};
}

void to_json(nlohmann::ordered_json& j, const DownloadManifest& m) {
  j = nlohmann::ordered_json{
      {"kind", m.kind},       {"version", m.version}, {"repo_url", m.repo_url}, {"total_bytes", m.total_bytes},
      {"license", m.license}, {"assets", m.assets},   {"dest", m.dest}};
}

// Fills in the total and the assets, discarding whatever `head` held there. A missing checksum is
// refused by the same test as in start_download, so no manifest is offered for a download that
// could not start.
Result<DownloadManifest> make_manifest(DownloadManifest head, const std::vector<VendorFile>& files) {
  if (auto missing = missing_checksum(files)) return std::unexpected(*missing);
  head.total_bytes = 0;
  head.assets.clear();
  for (const auto& file : files) {
    head.total_bytes += file.size;
    head.assets.push_back({file.name, file.url, file.size, file.sha256});
  }
  return head;
}

VendorFile streamline_archive(const Vendors& vendors) {
  return with_override({std::string(ARCHIVE_NAME), vendors.vendor_base + std::string(ARCHIVE_PATH), ARCHIVE_SIZE,
                        QM4_SHA256_STREAMLINE_SDK, "QM4_SHA256_STREAMLINE_SDK"},
                       vendors);
}

fs::path game_exe_dir(const core::Layout& layout) { return core::game_executable(layout).parent_path(); }

namespace {
// `upscalers/streamline` in the install base.
fs::path streamline_dir(const fs::path& base) { return base / "upscalers" / "streamline"; }
}  // namespace

// Lies inside the install folder so that the old interposer can be moved into it by a plain
// rename, which does not work across file systems.
fs::path download_dir(const fs::path& install_dir) { return install_dir / ".download"; }

Result<DownloadManifest> dlss_manifest(const fs::path& base, const Vendors& vendors) {
  DownloadManifest head;
  head.kind = "dlss";
  head.version = std::string(STREAMLINE_VERSION);
  head.repo_url = vendors.vendor_base + std::string(RELEASE_PAGE_PATH);
  head.license = "NVIDIA RTX SDKs License + MIT";
  head.dest = core::display_path(streamline_dir(base));
  return make_manifest(std::move(head), {streamline_archive(vendors)});
}

// ---- the jobs -------------------------------------------------------------

DownloadStatus download_status(const DownloadState& state) { return state.get_status(); }

void cancel_download(DownloadState& state) { state.request_cancel(); }

// finish_download knows only success and failure, so a cancelled download ends in the "error"
// state with this text.
Result<void> check_download_cancel(const DownloadState& state) {
  if (state.cancel_requested()) return fail("Download cancelled.");
  return {};
}

// The claim comes last: every refusal before it leaves the status untouched, and after it the
// worker has to bring the status out of "running". The two message texts come from the job, so
// DLSS and FSR share the checks and differ in wording.
Result<void> start_download(const std::shared_ptr<DownloadState>& state, const DownloadJob& job, bool confirmed,
                            bool game_running, const Result<fs::path>& base) {
  if (!confirmed) return fail("Download requires explicit user confirmation.");
  if (game_running) return std::unexpected(job.game_running);
  if (!base) return std::unexpected(base.error());
  if (auto missing = missing_checksum(job.files)) return std::unexpected(*missing);
  if (!state->claim({core::RunState::running, "download", "Starting", 0, 0}))
    return std::unexpected(job.already_running);
  // `worker` and `folder` are copies because `job` and `base` belong to the caller, and the
  // shared_ptr keeps the state alive for the thread. The second callback turns the reason it
  // receives into an error status, so the job does not stay at "running".
  platform::start_detached(
      [state, worker = job.worker, folder = *base] { worker(folder, *state); },
      [state](std::string_view why) {
        state->set_status({core::RunState::error, "", fmt::format("The download stopped: {}", why), 0, 0});
      });
  return {};
}

namespace {
// Under the status lock: state "running" with these fields. Sends nothing.
void set_streamline_running(DownloadState& state, std::string phase, std::uint64_t done, std::uint64_t total,
                            std::string message) {
  // Filled by position: the message stands before the two counters in the status but after them in
  // this helper's parameters.
  state.set_status({core::RunState::running, std::move(phase), std::move(message), done, total});
}
}  // namespace

// 138,008,085 of 276,016,170 bytes reads as "132 of 263 MiB".
std::string dlss_download_message(std::uint64_t done, std::uint64_t total) {
  return fmt::format("Downloading NVIDIA Streamline {} ({:.0f} of {:.0f} MiB)", STREAMLINE_VERSION,
                     static_cast<double>(done) / MIB, static_cast<double>(total) / MIB);
}

namespace {

Result<void> make_folder(const fs::path& dir) {
  auto made = core::make_folder(dir);
  if (!made) return platform::fs_error("create", dir, made.error());
  return {};
}

// Everything after the download folder exists; the caller removes it.
Result<void> dlss_steps(const fs::path& install, const fs::path& download, DownloadState& state,
                        const Vendors& vendors) {
  const VendorFile archive = streamline_archive(vendors);
  const fs::path zip = download / archive.name;
  transfer::Download fetch;
  fetch.url = archive.url;
  fetch.final_path = zip;
  fetch.sha256 = archive.sha256;
  fetch.size = archive.size;
  fetch.variant = transfer::DownloadVariant::Upscaler;
  fetch.cancel = &state.cancel;
  // Captures locals by reference, which holds because the transfer runs inside this function.
  fetch.progress = [&](std::uint64_t part) {
    set_streamline_running(state, "download", part, archive.size, dlss_download_message(part, archive.size));
  };
  fetch.program_dir = vendors.program_dir;
  if (auto fetched = transfer::curl_download(fetch); !fetched) return fetched;

  set_streamline_running(state, "verify", archive.size, archive.size, "Checking the download");
  // Catches a cancel that arrived just as the transfer ended, before anything is unpacked.
  if (auto cancelled = check_download_cancel(state); !cancelled) return cancelled;

  // Starts out empty because the download folder around it was just recreated, so a member left
  // from an earlier run cannot pass the check below.
  const fs::path stage = download / "stage";
  set_streamline_running(state, "unpack", 0, 0, "Unpacking");
  if (auto made = make_folder(stage); !made) return made;
  // Only these members are asked for; the rest of the archive is not needed.
  const std::vector<std::string> members(STREAMLINE_FILES.begin(), STREAMLINE_FILES.end());
  auto unpacked = transfer::extract_archive(zip, stage, members, vendors.program_dir);
  if (!unpacked) return fail("cannot unpack (tar.exe / unzip): {}", unpacked.error());
  // Its exit code says nothing the member check does not: bsdtar also fails
  // for a member it skipped on purpose.
  for (const auto& member : members) {
    // The error code is not read: a failed query yields a type other than regular, so it counts as
    // a missing member.
    std::error_code ec;
    // A plain file, never a link: a link would install whatever it names.
    if (!fs::is_regular_file(fs::symlink_status(stage / member, ec)))
      return fail("Unpacking failed ({} is missing): {}", member,
                  platform::trim_white_space(platform::utf8_lossy(unpacked->err)));
  }
  // The last cancel point. The installation is not given the flag, because stopping in the middle
  // would leave old and new files mixed.
  if (auto cancelled = check_download_cancel(state); !cancelled) return cancelled;

  set_streamline_running(state, "install", 0, 0, "Installing");
  return install_streamline_files(stage, install, download);
}

}  // namespace

Result<void> install_streamline_files(const fs::path& stage, const fs::path& install, const fs::path& download,
                                      const CopyFile& copy) {
  // The detection and the game take `sl.interposer.dll` as the sign of a
  // whole set: the old one leaves first (into the download folder, which the
  // run removes) and the new one comes last, once every other file is in.
  const fs::path interposer = install / INTERPOSER;
  const fs::path aside = download / "previous-sl.interposer.dll";
  std::error_code ec;
  // symlink_status sees the entry itself, so even a dangling link is moved aside. A query that
  // fails for another reason than absence also counts as present, and the rename then reports the
  // error.
  const bool had_interposer = fs::symlink_status(interposer, ec).type() != fs::file_type::not_found;
  if (had_interposer) {
    fs::rename(interposer, aside, ec);
    if (ec)
      return fail("cannot move {} to {}: {}", platform::to_utf8(interposer), platform::to_utf8(aside),
                  platform::error_text(ec));
  }
  std::vector<InstallFile> files;
  // Starts at 1 and wraps with the modulo, so index 0 comes last: three entries would be taken as
  // 1, 2, 0. STREAMLINE_FILES therefore has to keep sl.interposer.dll first.
  for (std::size_t i = 1; i <= STREAMLINE_FILES.size(); ++i) {
    const std::string_view member = STREAMLINE_FILES[i % STREAMLINE_FILES.size()];
    // The member's folders are dropped and all files land side by side, so two members must not
    // share a file name.
    files.push_back({stage / member, file_name_of(member)});
  }
  // Tells the two kinds of failure apart. If the first copy fails it is still 0 and the old
  // interposer is moved back; if the second fails it is 1, and the old one stays aside until
  // finish_download removes the folder.
  std::size_t placed = 0;
  auto installed = install_files(files, install, download, copy, &placed);
  // Before the first new file the old set is still whole: it gets its
  // interposer back. After it the set is mixed and stays without one.
  if (!installed && placed == 0 && had_interposer) fs::rename(aside, interposer, ec);
  return installed;
}

namespace {
// The DLSS worker; writes the final status ("done" or "error") before it ends.
void run_dlss_download(const fs::path& base, DownloadState& state, const Vendors& vendors) {
  const fs::path install = streamline_dir(base);
  const fs::path download = download_dir(install);
  // Each outcome, including a folder that could not be prepared, passes through finish_download.
  // The 0 at the end makes the finished status show no byte count, unlike the FSR job, which
  // passes its total.
  Result<void> outcome = fresh_download_dir(download);
  if (outcome) outcome = dlss_steps(install, download, state, vendors);
  finish_download(
      state, download, outcome,
      fmt::format("NVIDIA Streamline {} is installed in {}.", STREAMLINE_VERSION, platform::to_utf8(install)), 0);
}
}  // namespace

Result<void> start_dlss_download(const std::shared_ptr<Shared>& state, bool confirmed, bool game_running,
                                 const Result<fs::path>& base, const Vendors& vendors) {
  return start_download(
      state,
      {"The game is running. Close it first: it keeps the DLSS files open.",
       "The DLSS download is already running.",
       {streamline_archive(vendors)},
       [vendors](const fs::path& folder, DownloadState& running) { run_dlss_download(folder, running, vendors); }},
      confirmed, game_running, base);
}

// ---- shared by both workers -----------------------------------------------

Result<void> fresh_download_dir(const fs::path& dir) {
  // Clears what an interrupted run left behind; finish_download ignores a failed removal, so this
  // is where it would be reported.
  if (auto removed = platform::remove_tree(dir); !removed)
    return platform::fs_error("remove", dir, removed.error().reason());
  return make_folder(dir);
}

Result<void> system_copy_file(const fs::path& from, const fs::path& temporary, const fs::path& to) {
  // A source that is a link is followed here. For DLSS, dlss_steps has already refused links among
  // the unpacked members.
  return platform::copy_regular_file_through(from, temporary, to, /*follow_source=*/true);
}

// Copies in list order and stops at the first failure, leaving the files already copied in place.
// That is why both callers put the files that mark a complete set last. `placed` is only counted
// up, so the caller has to start it at zero.
Result<void> install_files(const std::vector<InstallFile>& files, const fs::path& to, const fs::path& scratch,
                           const CopyFile& copy, std::size_t* placed) {
  for (const auto& file : files) {
    const fs::path target = to / file.name;
    // The prefix matters when `scratch` also holds the sources, as in the FSR job: without it the
    // temporary file would have the same path as the download being copied.
    const fs::path temporary = scratch / ("installing-" + file.name);
    if (auto copied = copy(file.from, temporary, target); !copied)
      return fail("cannot copy {} to {}: {}", platform::to_utf8(file.from), platform::to_utf8(target), copied.error());
    if (placed) ++*placed;
  }
  return {};
}

// The folder goes first and the status second. Once the status leaves "running", a new job can
// claim the state and use the same folder, and a later removal would delete its files.
void finish_download(DownloadState& state, const fs::path& download, const Result<void>& outcome,
                     std::string done_message, std::uint64_t done_bytes) {
  // The folder is the download's own, but whatever a player put there is
  // removed without crossing a link or a mount.
  (void)platform::remove_tree(download);
  if (outcome)
    state.set_status({core::RunState::done, "done", std::move(done_message), done_bytes, done_bytes});
  else
    state.set_status({core::RunState::error, "", outcome.error(), 0, 0});
}

}  // namespace streamline
