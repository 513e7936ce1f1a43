#pragma once
// The FidelityFX download job keeps the same kind of state as the DLSS one,
// as a type of its own so both can live side by side.

#include "streamline/state.h"

namespace fsr {

using DownloadStatus = streamline::DownloadStatus;

struct Shared : streamline::Shared {};

}  // namespace fsr
