#pragma once
// The setup job's shared state: status, log ring, the build child's id and the
// cancel flag. The worker thread holds its own reference.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace setup {

struct SetupProgress {
  std::string state;  // "", "running", "done", "cancelled", "error"
  std::string step;   // "python", "setup" or ""
  std::string message;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

void to_json(nlohmann::ordered_json& j, const SetupProgress& p);

// The log ring keeps the newest lines only.
inline constexpr std::size_t LOG_RING_LINES = 600;

struct Shared {
  std::mutex status_mutex;
  SetupProgress status;
  std::mutex log_mutex;
  std::deque<std::string> log;
  std::atomic<std::uint32_t> child{0};
  // The engine's output pipes while it runs: a helper that escaped its tree
  // is found by holding one. Stored before `child`.
  std::atomic<std::uint64_t> child_pipes[2] = {0, 0};
  std::atomic<bool> cancel{false};

  SetupProgress get_status() {
    std::lock_guard lock(status_mutex);
    return status;
  }
  void set_status(SetupProgress p) {
    std::lock_guard lock(status_mutex);
    status = std::move(p);
  }
};

}  // namespace setup
