#pragma once
// The setup job's shared state: status, log ring, the build engine's process
// tree and the cancel flag. The worker thread holds its own reference.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/job_state.h"
#include "platform/process.h"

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

  // The running engine's process tree, so that a cancel from another thread
  // can end it; empty while no engine runs.
  void set_engine(platform::ProcessTree tree) {
    std::lock_guard lock(m_engine_mutex);
    m_engine = std::move(tree);
  }
  platform::ProcessTree engine() const {
    std::lock_guard lock(m_engine_mutex);
    return m_engine;
  }

 private:
  mutable std::mutex m_engine_mutex;
  platform::ProcessTree m_engine;
};

}  // namespace setup
