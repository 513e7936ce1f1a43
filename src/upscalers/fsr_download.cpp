/*
 * Downloads the FidelityFX files one after another and installs them as a set. fsr_files joins a
 * fixed table with the base address and overrides in Vendors; the manifest, the byte total and the
 * worker all use it, so they agree on sizes and digests. start_fsr_download leaves the checks, the
 * claim and the thread to streamline::start_download. The worker then empties the download folder,
 * runs fsr_steps and ends in finish_download, which removes the folder and writes the final
 * status.
 */
#include "upscalers/fsr_download.h"

#include <fmt/format.h>

#include "core/layout.h"
#include "core/text.h"
#include "platform/fail.h"
#include "platform/path.h"
#include "transfer/transfer.h"

namespace fsr {

namespace {

constexpr std::string_view PROJECT_PATH = "/GPUOpen-LibrariesAndSDKs/FidelityFX-SDK";
constexpr double MIB = 1024.0 * 1024.0;

// One table row. `path` is appended to the FidelityFX base address, and `setting` is the name of
// the build setting behind `sha256`, which the missing-checksum message quotes.
struct FsrRow {
  std::string_view name;
  std::uint64_t size;
  std::string_view path;
  std::string_view sha256;
  std::string_view setting;
};

// The row order is the download order and gives the number shown in the progress text. Each name
// is also the installed file name.
constexpr FsrRow FSR_FILES[] = {
    {"amd_fidelityfx_loader_vk.dll", 39'184,
     "/GPUOpen-LibrariesAndSDKs/FidelityFX-SDK/v2.4.0/Kits/FidelityFX/signedbin/amd_fidelityfx_loader_vk.dll",
     QM4_SHA256_FSR_LOADER_VK, "QM4_SHA256_FSR_LOADER_VK"},
    {"amd_fidelityfx_upscaler_vk.dll", 36'135'696,
     "/GPUOpen-LibrariesAndSDKs/FidelityFX-SDK/v2.4.0/Kits/FidelityFX/signedbin/amd_fidelityfx_upscaler_vk.dll",
     QM4_SHA256_FSR_UPSCALER_VK, "QM4_SHA256_FSR_UPSCALER_VK"},
    {"license-FidelityFX-v2.4.0.md", 65'770,
     "/GPUOpen-LibrariesAndSDKs/FidelityFX-SDK/v2.4.0/Kits/FidelityFX/docs/license.md", QM4_SHA256_FSR_LICENSE_V240,
     "QM4_SHA256_FSR_LICENSE_V240"},
    {"amd_fidelityfx_vk.dll", 9'332'432,
     "/GPUOpen-LibrariesAndSDKs/FidelityFX-SDK/v1.1.4/PrebuiltSignedDLL/amd_fidelityfx_vk.dll", QM4_SHA256_FSR_VK,
     "QM4_SHA256_FSR_VK"},
    {"LICENSE-FidelityFX-v1.1.4.txt", 1'115, "/GPUOpen-LibrariesAndSDKs/FidelityFX-SDK/v1.1.4/LICENSE.txt",
     QM4_SHA256_FSR_LICENSE_V114, "QM4_SHA256_FSR_LICENSE_V114"},
};

// The files the detection tests for a usable set: installed last, so a run
// that fails half-way leaves no new set that only looks complete.
bool detected(std::string_view name) {
  // Compares whole names, so a renamed table row has to be renamed here too, or it silently joins
  // the files installed first.
  return name == "amd_fidelityfx_upscaler_vk.dll" || name == "amd_fidelityfx_vk.dll";
}

// Under the status lock: state "running", the total always fsr_total_bytes.
void set_fsr_running(streamline::DownloadState& state, std::string phase, std::uint64_t done, std::uint64_t total,
                     std::string message) {
  state.set_status({core::RunState::running, std::move(phase), std::move(message), done, total});
}

// Everything after the download folder exists; the caller removes it.
Result<void> fsr_steps(const fs::path& install, const fs::path& download, streamline::DownloadState& state,
                       const Vendors& vendors) {
  const auto files = fsr_files(vendors);
  const std::uint64_t total = fsr_total_bytes(vendors);
  // Bytes of the files already complete. Progress adds the current file's part to it, so the bar
  // runs once over all files instead of restarting for each.
  std::uint64_t finished = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto cancelled = streamline::check_download_cancel(state); !cancelled) return cancelled;
    const auto& file = files[i];
    transfer::Download fetch;
    fetch.url = file.url;
    fetch.final_path = download / file.name;
    fetch.sha256 = file.sha256;
    fetch.size = file.size;
    fetch.variant = transfer::DownloadVariant::Upscaler;
    fetch.cancel = &state.cancel;
    // `number` is a copy that counts from 1, while `finished` is read by reference and changes
    // only after the transfer has returned. With the table's own sizes, 1,000,000 bytes into the
    // second file gives 39,184 + 1,000,000 = 1,039,184 of 45,574,197, shown as "2/5: 1.0 of 43.5
    // MiB".
    fetch.progress = [&, number = i + 1](std::uint64_t part) {
      set_fsr_running(state, "download", finished + part, total,
                      fsr_download_message(number, files.size(), finished + part, total));
    };
    fetch.program_dir = vendors.program_dir;
    if (auto fetched = transfer::curl_download(fetch); !fetched) return fetched;
    // Adds the listed size, so after the last file the sum equals `total` exactly.
    finished += file.size;
  }
  // The last cancel point: install_files does not look at the flag, so a cancel cannot split the
  // set while it is copied.
  if (auto cancelled = streamline::check_download_cancel(state); !cancelled) return cancelled;

  set_fsr_running(state, "install", total, total, "Installing");
  std::vector<streamline::InstallFile> first, last;
  // Splits the list without changing the order inside each group: the loader and both licenses go
  // first, then the upscaler and amd_fidelityfx_vk.dll. Nothing is installed until every file has
  // been fetched.
  for (const auto& file : files) (detected(file.name) ? last : first).push_back({download / file.name, file.name});
  first.insert(first.end(), last.begin(), last.end());
  return streamline::install_files(first, install, download);
}

}  // namespace

// An override can change a row's size and digest but not its name, address or setting.
std::vector<VendorFile> fsr_files(const Vendors& vendors) {
  std::vector<VendorFile> files;
  for (const auto& row : FSR_FILES)
    files.push_back(streamline::with_override({std::string(row.name), vendors.fsr_base + std::string(row.path),
                                               row.size, std::string(row.sha256), std::string(row.setting)},
                                              vendors));
  return files;
}

// Sums through fsr_files rather than the table, so overridden sizes count.
std::uint64_t fsr_total_bytes(const Vendors& vendors) {
  std::uint64_t total = 0;
  for (const auto& file : fsr_files(vendors)) total += file.size;
  return total;
}

fs::path fsr_dir(const fs::path& base) { return base / "upscalers" / "fsr3"; }

std::string fsr_download_message(std::size_t number, std::size_t count, std::uint64_t done, std::uint64_t total) {
  return fmt::format("Downloading AMD FidelityFX ({}/{}: {:.1f} of {:.1f} MiB)", number, count,
                     static_cast<double>(done) / MIB, static_cast<double>(total) / MIB);
}

namespace {

// The FidelityFX manifest with `dest` in the install base, or the
// missing-checksum refusal.
Result<DownloadManifest> fsr_manifest(const fs::path& base, const Vendors& vendors) {
  DownloadManifest head;
  head.kind = "fsr";
  head.version = "2.4.0 / 1.1.4";
  // The project page hangs on vendor_base, while the files themselves come from fsr_base.
  head.repo_url = vendors.vendor_base + std::string(PROJECT_PATH);
  head.license = "AMD FidelityFX SDK Binary EULA (v2.4.0) + MIT (v1.1.4)";
  head.dest = core::display_path(fsr_dir(base));
  return streamline::make_manifest(std::move(head), fsr_files(vendors));
}

// The FidelityFX worker; writes the final status before it ends.
void run_fsr_download(const fs::path& base, streamline::DownloadState& state, const Vendors& vendors) {
  const fs::path install = fsr_dir(base);
  const fs::path download = streamline::download_dir(install);
  Result<void> outcome = streamline::fresh_download_dir(download);
  // Skipped when the folder could not be prepared. finish_download runs either way, so the status
  // does not stay at "running".
  if (outcome) outcome = fsr_steps(install, download, state, vendors);
  streamline::finish_download(
      state, download, outcome,
      fmt::format("AMD FidelityFX v2.4.0 / v1.1.4 installed in {}.", platform::to_utf8(install)),
      fsr_total_bytes(vendors));
}

}  // namespace

Result<DownloadManifest> upscaler_download_manifest(std::string_view kind, const Result<fs::path>& base,
                                                    const Vendors& vendors) {
  if (!base) return std::unexpected(base.error());
  if (kind == "dlss") return streamline::dlss_manifest(*base, vendors);
  if (kind == "fsr") return fsr_manifest(*base, vendors);
  return fail("unknown upscaler download kind: {}", kind);
}

Result<void> start_fsr_download(const std::shared_ptr<Shared>& state, bool confirmed, bool game_running,
                                const Result<fs::path>& base, const Vendors& vendors) {
  // The file list passed here serves the checksum test before the start; the worker builds its own
  // from the same vendors.
  return streamline::start_download(state,
                                    {"The game is running. Close it first: it keeps the FSR files open.",
                                     "The FSR download is already running.", fsr_files(vendors),
                                     [vendors](const fs::path& folder, streamline::DownloadState& running) {
                                       // `vendors` is captured by value because the worker runs
                                       // after this call has returned.
                                       run_fsr_download(folder, running, vendors);
                                     }},
                                    confirmed, game_running, base);
}

}  // namespace fsr
