#include "setup/cpu.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/scoped_env.h"

namespace {

using setup::CpuRegisters;

constexpr std::uint32_t SSE42_ALL = (1u << 9) | (1u << 19) | (1u << 20);
constexpr std::uint32_t POPCNT = 1u << 23;
constexpr std::uint32_t FMA = 1u << 12;
constexpr std::uint32_t AVX = 1u << 28;
constexpr std::uint32_t OS_XSAVE = (1u << 26) | (1u << 27);

CpuRegisters regs(std::uint32_t ecx, std::uint64_t xcr0 = 0x7, const char* brand = "") {
  CpuRegisters r;
  r.leaf1_ecx = ecx;
  r.xcr0 = xcr0;
  if (*brand) {
    r.max_extended_leaf = 0x80000008u;
    char bytes[48] = {};
    std::memcpy(bytes, brand, std::min<std::size_t>(std::strlen(brand), 48));
    std::memcpy(r.brand.data(), bytes, 48);  // little-endian, as CPUID hands it over
  }
  return r;
}

const CpuRegisters MODERN = regs(SSE42_ALL | POPCNT | FMA | AVX | OS_XSAVE);

std::string refusal(const std::string& name, const std::string& missing) {
  return name + " does not support " + missing +
         ", which the lifted game code needs. The build needs a processor with CMPXCHG16B, SSE4.2 and POPCNT: an "
         "Intel Core i3 / i5 / i7 (2008) or newer, or an AMD FX (2011) / Ryzen or newer. Older processors (Core 2, "
         "AMD Phenom and Athlon II) cannot run it, so Set up is not started.";
}

struct Case {
  const char* what;
  CpuRegisters regs;
  std::optional<std::string> force_missing;
  std::optional<std::string> build_cpu;
  std::optional<std::string> variant;
  std::optional<std::string> problem;
};

TEST(CpuCheck, DecidesVariantAndProblemFromRegistersAndEnvironment) {
  const std::string plain = "This PC's processor";
  const Case cases[] = {
      {"modern", MODERN, {}, {}, "fma", {}},
      {"no FMA3", regs(SSE42_ALL | POPCNT | AVX | OS_XSAVE), {}, {}, "compat", {}},
      {"OS does not save AVX state", regs(SSE42_ALL | POPCNT | FMA | AVX | OS_XSAVE, 0x3), {}, {}, "compat", {}},
      {"OSXSAVE clear", regs(SSE42_ALL | POPCNT | FMA | AVX | (1u << 26)), {}, {}, "compat", {}},
      {"FMA3 and AVX without POPCNT is accepted", regs(SSE42_ALL | FMA | AVX | OS_XSAVE), {}, {}, "fma", {}},
      {"AVX without FMA3 and no POPCNT", regs(SSE42_ALL | AVX | OS_XSAVE), {}, {}, {}, refusal(plain, "POPCNT")},
      {"SSSE3 missing counts as no SSE4.2",
       regs((1u << 19) | (1u << 20) | POPCNT),
       {},
       {},
       {},
       refusal(plain, "SSE4.2")},
      {"old processor with brand",
       regs(0, 0, "  Intel(R) Core(TM)2 Duo  "),
       {},
       {},
       {},
       refusal("This PC's processor (Intel(R) Core(TM)2 Duo)", "SSE4.2, POPCNT")},
      {"avx and popcnt forced missing", MODERN, " AVX , popcnt ", {}, {}, refusal(plain, "POPCNT")},
      {"popcnt forced missing keeps fma", MODERN, "popcnt", {}, "fma", {}},
      {"cx16 forced missing", MODERN, "cx16", {}, {}, refusal(plain, "CMPXCHG16B")},
      {"sse4.2 spelling", MODERN, "sse4.2", {}, {}, refusal(plain, "SSE4.2")},
      {"sse42 spelling", MODERN, "sse42", {}, {}, refusal(plain, "SSE4.2")},
      {"underscore spelling ignored", MODERN, "sse4_2,,", {}, "fma", {}},
      {"fma forced missing", MODERN, "fma", {}, "compat", {}},
      {"forced compat", MODERN, {}, " Compat ", "compat", {}},
      {"forced fma never lifts a refusal", regs(POPCNT), {}, "fma", "fma", refusal(plain, "SSE4.2")},
      {"unknown forced variant ignored", regs(SSE42_ALL | POPCNT), {}, "avx2", "compat", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cpu = setup::decode_cpu(c.regs, c.force_missing);
    EXPECT_EQ(setup::choose_cpu_variant(cpu, c.build_cpu), c.variant);
    EXPECT_EQ(setup::describe_cpu_problem(cpu), c.problem);
  }
}

TEST(CpuCheck, BrandNeedsTheExtendedLeavesAndIsDecodedLossily) {
  auto r = regs(SSE42_ALL, 0, "AMD \xff Ryzen");
  EXPECT_EQ(setup::decode_cpu(r, {}).brand, "AMD \xEF\xBF\xBD Ryzen");
  r.max_extended_leaf = 0x80000003u;
  EXPECT_EQ(setup::decode_cpu(r, {}).brand, "");
}

TEST(CpuCheck, ThisProcessorIsReadWithoutFault) {
  // The build machines are x86-64-v2 or newer: SSE4.2 and POPCNT are there.
  auto cpu = setup::decode_cpu(platform::read_cpu_registers(), {});
  EXPECT_TRUE(cpu.sse42);
  EXPECT_TRUE(cpu.popcnt);
}

}  // namespace

namespace {

TEST(CpuCheck, ReadsTheOverridesFromTheEnvironment) {
  test_support::ScopedEnv env;
  env.set("JORV_BUILD_CPU", " Compat ");
  env.set("JORV_CPU_FORCE_MISSING", "cx16");
  EXPECT_EQ(setup::build_cpu_variant(), "compat");
  EXPECT_EQ(setup::cpu_note(), setup::CPU_COMPAT_NOTE);
  auto problem = setup::cpu_problem();
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find(" does not support CMPXCHG16B, "), std::string::npos) << *problem;
  env.set("JORV_CPU_FORCE_MISSING", "cx16,\xff");  // not UTF-8: counts as unset
  EXPECT_EQ(setup::cpu_problem(), std::nullopt);
  env.set("JORV_BUILD_CPU", nullptr);
  env.set("JORV_CPU_FORCE_MISSING", nullptr);
  EXPECT_EQ(setup::cpu_problem(), std::nullopt);
}

}  // namespace
