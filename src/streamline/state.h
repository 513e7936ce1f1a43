#pragma once
// Shared state of an upscaler download job (DLSS here, FidelityFX in fsr/).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace streamline {

struct DownloadStatus {
  std::string state;  // "", "running", "done", "error"
  std::string phase;
  std::string message;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

void to_json(nlohmann::ordered_json& j, const DownloadStatus& s);

struct Shared {
  std::mutex status_mutex;
  DownloadStatus status;
  std::atomic<bool> cancel{false};

  DownloadStatus get_status() {
    std::lock_guard lock(status_mutex);
    return status;
  }
  void set_status(DownloadStatus s) {
    std::lock_guard lock(status_mutex);
    status = std::move(s);
  }
};

}  // namespace streamline
