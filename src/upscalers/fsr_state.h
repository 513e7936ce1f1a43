#pragma once
// The FidelityFX download job keeps the same kind of status as the DLSS one,
// in a state of its own so both can run side by side.

#include "core/job_state.h"
#include "upscalers/streamline_state.h"

namespace fsr {

using DownloadStatus = streamline::DownloadStatus;

struct Shared : core::JobState<DownloadStatus> {};

}  // namespace fsr
