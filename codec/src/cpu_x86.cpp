// CPU feature detection from CPUID, with XGETBV to confirm that the
// operating system saves the AVX and AVX-512 register state.
#include "x86_target.h"

#if ZELTO_X86
#include <cpuid.h>

#include <cstdint>

namespace zelto::detail {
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

std::uint64_t enabled_register_state() noexcept {
    constexpr unsigned osxsave = 1u << 27;
    if (!(cpuid(1, 0).ecx & osxsave)) return 0;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

bool os_saves_ymm() noexcept {
    constexpr std::uint64_t sse_and_avx = 0x6;
    return (enabled_register_state() & sse_and_avx) == sse_and_avx;
}

bool os_saves_zmm() noexcept {
    // SSE, AVX, the opmask registers and both halves of the ZMM registers.
    constexpr std::uint64_t avx512_state = 0xE6;
    return (enabled_register_state() & avx512_state) == avx512_state;
}

}  // namespace

bool cpu_has_sse41() noexcept {
    constexpr unsigned sse41 = 1u << 19;
    return (cpuid(1, 0).ecx & sse41) != 0;
}

bool cpu_has_avx2() noexcept {
    constexpr unsigned bmi1 = 1u << 3, avx2 = 1u << 5, bmi2 = 1u << 8;
    const unsigned ebx = cpuid(7, 0).ebx;
    return cpu_has_sse41() && (ebx & (avx2 | bmi1 | bmi2)) == (avx2 | bmi1 | bmi2) &&
           os_saves_ymm();
}

bool cpu_has_avx512bw() noexcept {
    constexpr unsigned f = 1u << 16, bw = 1u << 30, vl = 1u << 31;
    const unsigned ebx = cpuid(7, 0).ebx;
    return cpu_has_avx2() && (ebx & (f | bw | vl)) == (f | bw | vl) &&
           os_saves_zmm();
}

bool cpu_has_full_speed_512bit() noexcept {
    constexpr unsigned vbmi2 = 1u << 6;
    return cpu_has_avx512bw() && (cpuid(7, 0).ecx & vbmi2) != 0;
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
