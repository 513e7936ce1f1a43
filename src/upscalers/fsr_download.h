#pragma once
// The FidelityFX download: five files of the vendor's SDK (v2.4.0 and
// v1.1.4), each checked for size and SHA-256, installed into `upscalers/fsr3`
// beside the game executable. Also the manifest command's choice of kind,
// which sees both downloads from here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "upscalers/fsr_state.h"
#include "upscalers/streamline_download.h"

namespace fsr {

namespace fs = std::filesystem;
using streamline::DownloadManifest;
using streamline::VendorFile;
using streamline::Vendors;

// The five files in download order, at the FidelityFX base.
std::vector<VendorFile> fsr_files(const Vendors& vendors = {});

// `upscalers/fsr3` in the install base.
fs::path fsr_dir(const fs::path& base);

// "dlss" or "fsr" (exactly); the base's error comes first, whatever the kind.
// Error also: "unknown upscaler download kind: {}".
Result<DownloadManifest> upscaler_download_manifest(std::string_view kind, const Result<fs::path>& base,
                                                    const Vendors& vendors = {});

Result<void> start_fsr_download(const std::shared_ptr<Shared>& state, bool confirmed, bool game_running,
                                const Result<fs::path>& base, const Vendors& vendors = {});

// The five sizes summed.
std::uint64_t fsr_total_bytes(const Vendors& vendors = {});

// "Downloading AMD FidelityFX (N/5: X of Y MiB)", MiB with one decimal.
std::string fsr_download_message(std::size_t number, std::size_t count, std::uint64_t done, std::uint64_t total);

}  // namespace fsr
