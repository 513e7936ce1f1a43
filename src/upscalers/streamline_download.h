#pragma once
// The upscaler downloads. Here the DLSS one: NVIDIA Streamline's SDK archive
// fetched from the vendor, checked for size and SHA-256, thirteen members
// unpacked and installed flat into `upscalers/streamline` beside the game
// executable. Also what the FidelityFX download (fsr_download.h) shares with it: the
// vendor file records and their digests, the manifest records, the start
// rules, the status copy, the cancel check and the install by rename.
//
// Nothing is installed unchecked: a build without a digest for one of a
// download's files refuses that download before anything is fetched.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/config.h"
#include "core/layout.h"
#include "platform/result.h"
#include "platform/tools.h"
#include "transfer/services.h"
#include "upscalers/streamline_state.h"

namespace streamline {

namespace fs = std::filesystem;

// The state of either download job (`Shared` here, `fsr::Shared`).
using DownloadState = core::JobState<DownloadStatus>;

// One file as its vendor publishes it.
struct VendorFile {
  std::string name;  // its name in the download and install folders
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;   // 64 lowercase hexadecimal digits; empty: this build has none
  std::string setting;  // the build setting that holds `sha256`
};

// Replaces a published size or digest, by file name. Only the test bridge
// has these, so its tests can serve small files of their own; the launcher
// always uses the build's values.
struct VendorOverride {
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;
};

// Where both downloads fetch from and with what: the launcher's are the
// build's settings and the system's tools; the test bridge and tests hand
// in their own.
struct Vendors {
  std::string vendor_base = transfer::build_service_bases().vendor;  // without a trailing "/"
  std::string fsr_base = transfer::build_service_bases().fsr;        // without a trailing "/"
  std::map<std::string, VendorOverride> overrides;
  fs::path program_dir = platform::system_program_dir();  // where curl and bsdtar are looked for
};

// The file with its override in `vendors` applied, when there is one.
VendorFile with_override(VendorFile file, const Vendors& vendors);

// "This build has no checksum for {file}; set {setting} when building to
// enable this download." for the first file without a digest, or nothing.
std::optional<std::string> missing_checksum(const std::vector<VendorFile>& files);

struct ManifestAsset {
  std::string name;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
};

// What the page's confirmation dialog lists before a download.
struct DownloadManifest {
  std::string kind;
  std::string version;
  std::string repo_url;
  std::uint64_t total_bytes = 0;
  std::string license;
  std::vector<ManifestAsset> assets;
  std::string dest;  // the install folder in display form
};

void to_json(nlohmann::ordered_json& j, const ManifestAsset& a);
void to_json(nlohmann::ordered_json& j, const DownloadManifest& m);

// The manifest of `files` (sizes summed), or the missing-checksum refusal.
Result<DownloadManifest> make_manifest(DownloadManifest head, const std::vector<VendorFile>& files);

inline constexpr std::string_view STREAMLINE_VERSION = "2.14.16";

// The archive members installed, in this order; each lands under its own file
// name directly in the install folder. The first is the one the detection
// and the game look for first: it is installed last.
inline constexpr std::array<std::string_view, 13> STREAMLINE_FILES = {
    "bin/x64/sl.interposer.dll",      "bin/x64/sl.common.dll",      "bin/x64/sl.dlss.dll",
    "bin/x64/nvngx_dlss.dll",         "bin/x64/sl.dlss_g.dll",      "bin/x64/nvngx_dlssg.dll",
    "bin/x64/sl.reflex.dll",          "bin/x64/sl.pcl.dll",         "bin/x64/NvLowLatencyVk.dll",
    "bin/x64/nvngx_dlss.license.txt", "bin/x64/reflex.license.txt", "license.txt",
    "3rd-party-licenses.md"};

// The Streamline SDK archive, at the vendor base.
VendorFile streamline_archive(const Vendors& vendors = {});

// The folder of the game executable, where both downloads install: the game
// folder (release package) or the build output folder (checkout).
fs::path game_exe_dir(const core::Layout& layout);

// The download folder of an install folder: `.download` in it. Every run
// clears it first and removes it at its end.
fs::path download_dir(const fs::path& install_dir);

// The DLSS manifest with `dest` in the install base, or the missing-checksum
// refusal.
Result<DownloadManifest> dlss_manifest(const fs::path& base, const Vendors& vendors = {});

// ---- the jobs -------------------------------------------------------------

// A copy of the status ("idle" before the first start).
DownloadStatus download_status(const DownloadState& state);

// Sets the cancel flag; the worker stops at its next cancel point.
void cancel_download(DownloadState& state);

// "Download cancelled." once the job's cancel flag is set.
Result<void> check_download_cancel(const DownloadState& state);

// What one kind of download says and runs when it starts.
struct DownloadJob {
  std::string game_running;     // the refusal while the game runs
  std::string already_running;  // the refusal while this download runs
  std::vector<VendorFile> files;
  std::function<void(const fs::path& base, DownloadState& state)> worker;
};

// The start of a download, the first refusal that applies: not confirmed,
// the game running, the install base's error, a file without a digest, this
// download running. Otherwise the status becomes running ("download",
// "Starting") in the same lock that tested it, the cancel flag is cleared and
// the worker starts on a detached thread that holds `state`.
Result<void> start_download(const std::shared_ptr<DownloadState>& state, const DownloadJob& job, bool confirmed,
                            bool game_running, const Result<fs::path>& base);

Result<void> start_dlss_download(const std::shared_ptr<Shared>& state, bool confirmed, bool game_running,
                                 const Result<fs::path>& base, const Vendors& vendors = {});

// "Downloading NVIDIA Streamline 2.14.16 (X of Y MiB)", whole MiB.
std::string dlss_download_message(std::uint64_t done, std::uint64_t total);

// ---- shared by both workers -----------------------------------------------

// Removes whatever a run (perhaps one that ended with the process) left in
// the download folder and creates it afresh. Errors: "cannot remove {}: {}",
// "cannot create {}: {}".
Result<void> fresh_download_dir(const fs::path& dir);

struct InstallFile {
  fs::path from;     // the checked file
  std::string name;  // its name in the install folder
};

// Copies a file into place through a temporary name (as
// platform::copy_regular_file_through); tests replace it to fail a chosen copy.
using CopyFile = std::function<Result<void>(const fs::path& from, const fs::path& temporary, const fs::path& to)>;
Result<void> system_copy_file(const fs::path& from, const fs::path& temporary, const fs::path& to);

// Installs each file in order: copied to a temporary name in `scratch` (the
// download folder, on the same file system) and renamed into `to`, replacing
// a file there. A file that the detection takes as the sign of a complete set
// goes last, so a run that fails half-way never leaves a set that looks
// complete. `placed`, when given, counts the files put in place. Error:
// "cannot copy {} to {}: {}" (the checked file, the final name).
Result<void> install_files(const std::vector<InstallFile>& files, const fs::path& to, const fs::path& scratch,
                           const CopyFile& copy = system_copy_file, std::size_t* placed = nullptr);

// Installs the unpacked STREAMLINE_FILES of `stage` flat into `install`, the
// interposer last; the old interposer waits in `download` meanwhile. A copy
// that fails before any new file is in place gives the old set its
// interposer back; one that fails later leaves the mixed set without one.
Result<void> install_streamline_files(const fs::path& stage, const fs::path& install, const fs::path& download,
                                      const CopyFile& copy = system_copy_file);

// Removes the download folder (an error is ignored) and writes the final
// status: `done` with the message and counts given, or the error with zeros.
void finish_download(DownloadState& state, const fs::path& download, const Result<void>& outcome,
                     std::string done_message, std::uint64_t done_bytes);

}  // namespace streamline
