#pragma once
// The self-update job's shared state.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/job_state.h"
#include "update/release.h"

namespace update {

// The payload of "update-status" and the answer of `update_status`.
struct UpdateStatus {
  core::RunState state = core::RunState::idle;  // never `cancelled`
  std::string phase;                            // "download", "verify", "unpack", "install", "check", "done", ""
  std::string message;
  std::string version;
  std::string rebuild_reason;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<bool> rebuild;  // undecided until the update is done
};
inline constexpr std::string_view STATUS_EVENT = "update-status";

void to_json(nlohmann::ordered_json& j, const UpdateStatus& s);

struct Shared : core::JobState<UpdateStatus> {
  // The release the last successful check answered, under status_mutex:
  // the only one start_update accepts.
  std::optional<Release> offered;
};

}  // namespace update
