/*
 * Decides which build variant a processor gets and words the refusal when it gets none. Register
 * values are first decoded into feature flags, from which a list of names can then take some away.
 * The flags lead to "fma", "compat" or no variant, and a separate test turns them into a sentence
 * for the player. The functions at the end feed this chain with the real registers and the two
 * environment variables, reading them again on each call, so no state is kept between calls.
 */
#include "setup/cpu.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "core/layout.h"
#include "core/text.h"
#include "platform/cpu.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace setup {

namespace {

// Positions in ECX of CPUID leaf 1.
constexpr std::uint32_t BIT_SSSE3 = 1u << 9;
constexpr std::uint32_t BIT_FMA = 1u << 12;
constexpr std::uint32_t BIT_SSE41 = 1u << 19;
constexpr std::uint32_t BIT_SSE42 = 1u << 20;
constexpr std::uint32_t BIT_POPCNT = 1u << 23;
constexpr std::uint32_t BIT_XSAVE = 1u << 26;
constexpr std::uint32_t BIT_OSXSAVE = 1u << 27;
constexpr std::uint32_t BIT_AVX = 1u << 28;
// XCR0: the operating system saves SSE (bit 1) and AVX (bit 2) register state.
constexpr std::uint64_t XCR0_SSE_AVX = 0x6;

// True only when every bit of the mask is set, so one call can ask for several features at once.
bool has(std::uint32_t reg, std::uint32_t bits) { return (reg & bits) == bits; }

// The text sits in the registers with the lowest byte first: 0x65746E49 yields "Inte". Its last
// part comes from leaf 0x80000004, so a processor that reports a lower maximum has no name here.
std::string brand_text(const CpuRegisters& regs) {
  if (regs.max_extended_leaf < 0x80000004u) return {};
  std::string bytes;
  for (std::uint32_t reg : regs.brand) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((reg >> shift) & 0xFF));
  }
  std::string text = platform::utf8_lossy(bytes);
  // The length is given because the set ends in a NUL, which would otherwise be dropped.
  constexpr std::string_view junk{" \t\n\r\f\v\0", 7};
  auto first = text.find_first_not_of(junk);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(junk) - first + 1);
}

// A value that is not valid UTF-8 counts as unset.
std::optional<std::string> env(const char* name) {
  auto value = platform::env_var(name);
  if (value && !platform::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Case and outer white space do not matter: " FMA " gives "fma". Other words count as no override,
// not as an error.
std::optional<std::string> read_forced_variant(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string forced = platform::ascii_lower(core::trim_setting(*value));
  if (forced == "fma" || forced == "compat") return forced;
  return std::nullopt;
}

}  // namespace

CpuFeatures decode_cpu(const CpuRegisters& regs, const std::optional<std::string>& force_missing) {
  CpuFeatures cpu;
  cpu.brand = brand_text(regs);
  std::uint32_t ecx = regs.leaf1_ecx;
  // The processor's own bits are not enough for AVX: the system must also save the wider
  // registers. With XCR0 at 0x3 the mask leaves 0x2, so both AVX and FMA are reported as absent;
  // 0x7 passes.
  bool os_saves_avx = has(ecx, BIT_XSAVE | BIT_OSXSAVE) && (regs.xcr0 & XCR0_SSE_AVX) == XCR0_SSE_AVX;
  cpu.fma = os_saves_avx && has(ecx, BIT_FMA);
  cpu.avx = os_saves_avx && has(ecx, BIT_AVX);
  // One flag stands for SSSE3, SSE4.1 and SSE4.2 together.
  cpu.sse42 = has(ecx, BIT_SSSE3 | BIT_SSE41 | BIT_SSE42);
  cpu.popcnt = has(ecx, BIT_POPCNT);
  cpu.cx16 = true;
  if (!force_missing) return cpu;
  std::string_view rest = *force_missing;
  // Entries can only take features away, and unknown names are ignored. "avx, popcnt" clears AVX,
  // FMA and POPCNT, which leaves neither variant possible.
  while (true) {
    auto comma = rest.find(',');
    std::string piece = platform::ascii_lower(core::trim_setting(rest.substr(0, comma)));
    if (piece == "fma") {
      cpu.fma = false;
    } else if (piece == "avx") {
      cpu.avx = false;
      // FMA instructions work on AVX registers, so it cannot stay without AVX.
      cpu.fma = false;
    } else if (piece == "cx16") {
      cpu.cx16 = false;
    } else if (piece == "sse42" || piece == "sse4.2") {
      cpu.sse42 = false;
    } else if (piece == "popcnt") {
      cpu.popcnt = false;
    }
    // This has to come before the prefix is removed: npos + 1 wraps to 0, and the last piece would
    // be read forever.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return cpu;
}

// A valid forced variant wins whatever the features say. Otherwise the faster build is tried
// first; it does not ask for POPCNT, the compatible one does.
std::optional<std::string> choose_cpu_variant(const CpuFeatures& cpu,
                                              const std::optional<std::string>& forced_variant) {
  if (auto forced = read_forced_variant(forced_variant)) return forced;
  if (cpu.fma && cpu.avx && cpu.sse42 && cpu.cx16) return "fma";
  if (cpu.sse42 && cpu.popcnt && cpu.cx16) return "compat";
  return std::nullopt;
}

std::optional<std::string> describe_cpu_problem(const CpuFeatures& cpu) {
  // The same condition under which choose_cpu_variant finds a variant by itself, so change both
  // together. Past this line at least one of the three names below is missing, so the list in the
  // sentence is never empty.
  if (cpu.sse42 && cpu.cx16 && ((cpu.fma && cpu.avx) || cpu.popcnt)) return std::nullopt;
  std::vector<std::string_view> missing;
  if (!cpu.sse42) missing.push_back("SSE4.2");
  if (!cpu.popcnt) missing.push_back("POPCNT");
  if (!cpu.cx16) missing.push_back("CMPXCHG16B");
  std::string name = cpu.brand.empty() ? "This PC's processor" : fmt::format("This PC's processor ({})", cpu.brand);
  return fmt::format(
      "{} does not support {}, which the lifted game code needs. The build needs a processor with CMPXCHG16B, "
      "SSE4.2 and POPCNT: an Intel Core i3 / i5 / i7 (2008) or newer, or an AMD FX (2011) / Ryzen or newer. Older "
      "processors (Core 2, AMD Phenom and Athlon II) cannot run it, so Set up is not started.",
      name, fmt::join(missing, ", "));
}

namespace {
CpuFeatures probe_cpu() { return decode_cpu(platform::read_cpu_registers(), env("JORV_CPU_FORCE_MISSING")); }
}  // namespace

std::optional<std::string> build_cpu_variant() {
  // A forced variant is answered without touching the processor.
  if (auto forced = read_forced_variant(env("JORV_BUILD_CPU"))) return forced;
  // The override was already looked at above, hence none is passed on.
  return choose_cpu_variant(probe_cpu(), std::nullopt);
}

// JORV_BUILD_CPU plays no part here, so forcing a variant does not silence the problem.
std::optional<std::string> cpu_problem() { return describe_cpu_problem(probe_cpu()); }

std::optional<std::string> cpu_note() {
  // An empty result is unequal to "compat", so a processor without a variant gets no note.
  if (build_cpu_variant() == "compat") return std::string(CPU_COMPAT_NOTE);
  return std::nullopt;
}

}  // namespace setup
