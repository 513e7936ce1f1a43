/*
 * Gathers raw CPUID and XGETBV values into a zero-initialised structure, checking before each
 * query that it is available, so a value that cannot be read stays 0.
 */
#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QM4_HAVE_CPUID 1
#endif

namespace platform {

CpuRegisters read_cpu_registers() {
  CpuRegisters regs;
#ifdef QM4_HAVE_CPUID
  constexpr std::uint32_t BIT_OSXSAVE = 1u << 27;
  unsigned a = 0, b = 0, c = 0, d = 0;
  regs.max_extended_leaf = __get_cpuid_max(0x80000000u, nullptr);
  if (regs.max_extended_leaf >= 0x80000004u) {
    // Each leaf yields 16 bytes of the brand: i = 1 reads leaf 0x80000003 into brand[4] to
    // brand[7].
    for (unsigned i = 0; i < 3; ++i) {
      __cpuid(0x80000002u + i, a, b, c, d);
      regs.brand[i * 4 + 0] = a;
      regs.brand[i * 4 + 1] = b;
      regs.brand[i * 4 + 2] = c;
      regs.brand[i * 4 + 3] = d;
    }
  }
  // On failure leaf1_ecx stays 0, which also skips XGETBV below.
  if (__get_cpuid(1, &a, &b, &c, &d)) regs.leaf1_ecx = c;
  // XGETBV faults unless the operating system has enabled it (OSXSAVE).
  if ((regs.leaf1_ecx & BIT_OSXSAVE) != 0) {
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    regs.xcr0 = (static_cast<std::uint64_t>(hi) << 32) | lo;
  }
#endif
  return regs;
}

}  // namespace platform
