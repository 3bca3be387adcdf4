// Which kernels a CPU can run and which one the codec uses, as pure
// functions of a feature mask, so that the choice for any CPU can be tested
// on this one; kernel_choice.cpp also holds the kernels' names (codec.h's
// kernel_name), which the choice matches ZELTO_KERNEL against. The mask is
// read from the CPU once (x86/cpu.cpp).
#ifndef ZELTO_KERNEL_CHOICE_H
#define ZELTO_KERNEL_CHOICE_H

#include <cstdint>

#include "zelto/codec.h"

namespace zelto::detail {

// Bits of the feature mask. Each vector bit means the instructions and the
// operating system's saving of their registers; avx2 includes BMI1/BMI2.
inline constexpr std::uint32_t feature_sse41 = 1u << 0;
inline constexpr std::uint32_t feature_avx2 = 1u << 1;
inline constexpr std::uint32_t feature_avx512bw = 1u << 2;  // with F, VL and VNNI
inline constexpr std::uint32_t feature_avx512vbmi2 = 1u << 3;  // with VBMI

// The features of this CPU that this build has kernels for: 0 on hosts and
// builds with the scalar kernel alone. Runs CPUID: call it once.
std::uint32_t read_cpu_features() noexcept;

// Whether a CPU with `features` can run kernel `k`.
bool kernel_runs_on(kernel k, std::uint32_t features) noexcept;

// The kernel for a CPU with `features`: `forced` when it names one
// (kernel_name's names) the CPU can run, else the
// fastest. `forced` may be null.
kernel choose_kernel(std::uint32_t features, const char* forced) noexcept;

}  // namespace zelto::detail

#endif  // ZELTO_KERNEL_CHOICE_H
