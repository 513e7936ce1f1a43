#pragma once
// The shared state of a job that runs on a worker thread of its own (the
// setup run, the self-update, the DLSS and FidelityFX downloads): its status
// behind a mutex and a cancel flag. The command that starts the job, the
// worker and the status command each hold a reference; a job adds members of
// its own (the setup's child id and log ring, the update's offered release)
// by deriving from `JobState<ItsStatus>`.

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

namespace core {

// Where a job stands. `idle` is "nothing has run since start-up", which the
// status commands answer as "idle"; the job leaves `done`, `cancelled` (the
// setup run alone) and `error` only by being started again.
enum class RunState { idle, running, done, cancelled, error };

constexpr std::string_view run_state_text(RunState state) {
  switch (state) {
    case RunState::idle:
      return "idle";
    case RunState::running:
      return "running";
    case RunState::done:
      return "done";
    case RunState::cancelled:
      return "cancelled";
    case RunState::error:
      return "error";
  }
  return "idle";
}

// Status records carry the state as the same text.
template <class Json>
void to_json(Json& j, RunState state) {
  j = run_state_text(state);
}

// `Status` is a plain record with a `RunState state` member.
template <class Status>
struct JobState {
  JobState() = default;
  JobState(const JobState&) = delete;
  JobState& operator=(const JobState&) = delete;

  Status get_status() const {
    std::lock_guard lock(status_mutex);
    return status;
  }
  void set_status(Status s) {
    std::lock_guard lock(status_mutex);
    status = std::move(s);
  }
  bool running() const { return get_status().state == RunState::running; }

  // Stores `first` (a running status) unless the job already runs, and then
  // clears the cancel flag. Tested and claimed under one lock, so two starts
  // cannot both pass; false when the job was running.
  [[nodiscard]] bool claim(Status first) {
    {
      std::lock_guard lock(status_mutex);
      if (status.state == RunState::running) return false;
      status = std::move(first);
    }
    cancel.exchange(false);
    return true;
  }

  void request_cancel() { cancel.exchange(true); }
  bool cancel_requested() const { return cancel.load(); }

  // The lock is held only for a copy or a store, never across I/O.
  mutable std::mutex status_mutex;
  Status status;
  std::atomic<bool> cancel{false};
};

}  // namespace core
