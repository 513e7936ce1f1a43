#pragma once
// Status of an upscaler download job (DLSS here, FidelityFX in fsr_state.h). The
// downloads send no events: the page polls their status commands.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/job_state.h"

namespace streamline {

struct DownloadStatus {
  core::RunState state = core::RunState::idle;  // never `cancelled`
  std::string phase;
  std::string message;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

void to_json(nlohmann::ordered_json& j, const DownloadStatus& s);

struct Shared : core::JobState<DownloadStatus> {};

}  // namespace streamline
