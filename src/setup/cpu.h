#pragma once
// Whether this processor can run the lifted game code, and which build variant
// it gets. The decision is a pure function of the raw CPUID/XGETBV values and
// two environment overrides, so every case can be tested without the hardware.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/cpu.h"

namespace setup {

using platform::CpuRegisters;

struct CpuFeatures {
  std::string brand;
  bool fma = false;
  bool avx = false;
  bool cx16 = true;
  bool sse42 = false;
  bool popcnt = false;
};

inline constexpr const char* CPU_COMPAT_NOTE =
    "This processor has no FMA3 (Intel before Haswell, AMD before Piledriver), so Set up builds the compatible "
    "version of the game for it. It plays the same, a little slower in busy scenes.";

// `force_missing` is JORV_CPU_FORCE_MISSING, `forced_variant` JORV_BUILD_CPU.
CpuFeatures decode_cpu(const CpuRegisters& regs, const std::optional<std::string>& force_missing);
std::optional<std::string> choose_cpu_variant(const CpuFeatures& cpu, const std::optional<std::string>& forced_variant);
std::optional<std::string> describe_cpu_problem(const CpuFeatures& cpu);

// The same, for this processor and the launcher's environment.
std::optional<std::string> build_cpu_variant();
std::optional<std::string> cpu_problem();
// The compat note when this processor gets the compatible build.
std::optional<std::string> cpu_note();

}  // namespace setup
