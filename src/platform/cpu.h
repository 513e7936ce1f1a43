#pragma once
// The processor's own identification registers, read as they are. What they
// mean for the game is decided elsewhere, from these values alone.

#include <array>
#include <cstdint>

namespace platform {

// The raw register values the processor check needs.
struct CpuRegisters {
  std::uint32_t max_extended_leaf = 0;    // EAX of CPUID 0x80000000
  std::array<std::uint32_t, 12> brand{};  // EAX..EDX of 0x80000002..0x80000004
  std::uint32_t leaf1_ecx = 0;            // ECX of CPUID 1
  std::uint64_t xcr0 = 0;                 // XGETBV(0); 0 when OSXSAVE is clear
};

// Reads this processor's registers; all zero where there is no CPUID.
CpuRegisters read_cpu_registers();

}  // namespace platform
