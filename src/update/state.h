#pragma once
// The self-update job's shared state.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "update/release.h"

namespace update {

struct UpdateStatus {
  std::string state;  // "", "running", "done", "error"
  std::string phase;  // "download", "verify", "unpack", "install", "check", "done", ""
  std::string message;
  std::string version;
  std::string rebuild_reason;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<bool> rebuild;  // undecided until the update is done
};

void to_json(nlohmann::ordered_json& j, const UpdateStatus& s);

struct Shared {
  std::mutex status_mutex;
  UpdateStatus status;
  std::atomic<bool> cancel{false};
  // The release the last successful check answered, under status_mutex.
  std::optional<Release> offered;

  UpdateStatus get_status() {
    std::lock_guard lock(status_mutex);
    return status;
  }
  void set_status(UpdateStatus s) {
    std::lock_guard lock(status_mutex);
    status = std::move(s);
  }
};

}  // namespace update
