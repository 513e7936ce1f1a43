#pragma once
// The setup job's shared state: status, log ring, the build child's id and the
// cancel flag. The worker thread holds its own reference.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/job_state.h"

namespace setup {

// The payload of "setup-status" and the `progress` of the setup view.
struct SetupProgress {
  core::RunState state = core::RunState::idle;
  std::string step;  // "python", "setup" or ""
  std::string message;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
inline constexpr std::string_view STATUS_EVENT = "setup-status";

void to_json(nlohmann::ordered_json& j, const SetupProgress& p);

// The payload of "setup-log": an array of log lines, oldest first.
inline constexpr std::string_view LOG_EVENT = "setup-log";

// The log ring keeps the newest lines only.
inline constexpr std::size_t LOG_RING_LINES = 600;

struct Shared : core::JobState<SetupProgress> {
  std::mutex log_mutex;
  std::deque<std::string> log;
  std::atomic<std::uint32_t> child{0};
  // The engine's output pipes while it runs: a helper that escaped its tree
  // is found by holding one. Stored before `child`.
  std::atomic<std::uint64_t> child_pipes[2] = {0, 0};
};

}  // namespace setup
