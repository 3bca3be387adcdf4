// CPU feature detection from CPUID, with XGETBV to confirm that the
// operating system saves the AVX and AVX-512 register state.
#include "../kernel_choice.h"
#include "target.h"

#if ZELTO_X86
#include <cpuid.h>
#endif

namespace zelto::detail {

#if ZELTO_X86
namespace {

struct cpuid_regs {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

cpuid_regs cpuid(unsigned leaf, unsigned subleaf) noexcept {
    cpuid_regs r;
    if (!__get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx)) {
        return cpuid_regs{};
    }
    return r;
}

std::uint64_t enabled_register_state(const cpuid_regs& leaf1) noexcept {
    constexpr unsigned osxsave = 1u << 27;
    if (!(leaf1.ecx & osxsave)) return 0;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

bool all_of(unsigned reg, unsigned bits) noexcept { return (reg & bits) == bits; }

}  // namespace

std::uint32_t read_cpu_features() noexcept {
    const cpuid_regs leaf1 = cpuid(1, 0);
    const cpuid_regs leaf7 = cpuid(7, 0);
    const std::uint64_t saved = enabled_register_state(leaf1);
    // SSE and AVX state; then also the opmask registers and both halves of
    // the ZMM registers.
    const bool os_saves_ymm = (saved & 0x6) == 0x6;
    const bool os_saves_zmm = (saved & 0xE6) == 0xE6;

    std::uint32_t features = 0;
    if (!all_of(leaf1.ecx, 1u << 19)) return features;
    features |= feature_sse41;
    constexpr unsigned bmi1 = 1u << 3, avx2 = 1u << 5, bmi2 = 1u << 8;
    if (!os_saves_ymm || !all_of(leaf7.ebx, avx2 | bmi1 | bmi2)) return features;
    features |= feature_avx2;
    constexpr unsigned avx512f = 1u << 16, avx512bw = 1u << 30, avx512vl = 1u << 31;
    constexpr unsigned avx512vbmi = 1u << 1, avx512vbmi2 = 1u << 6, avx512vnni = 1u << 11;
    if (!os_saves_zmm || !all_of(leaf7.ebx, avx512f | avx512bw | avx512vl) ||
        !all_of(leaf7.ecx, avx512vnni)) {
        return features;
    }
    features |= feature_avx512bw;
    if (all_of(leaf7.ecx, avx512vbmi | avx512vbmi2)) features |= feature_avx512vbmi2;
    return features;
}

#else

std::uint32_t read_cpu_features() noexcept { return 0; }

#endif  // ZELTO_X86

}  // namespace zelto::detail
