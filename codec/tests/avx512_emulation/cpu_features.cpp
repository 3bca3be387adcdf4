// The feature mask of a build with the AVX-512 kernels emulated (see
// intrinsics.h): this CPU's own, as x86/cpu.cpp reads it (compiled there
// under the name below), and with AVX2 the AVX-512 features too, since
// the emulated kernels need no more than AVX2.
#include "kernel_choice.h"

namespace zelto::detail {

std::uint32_t read_hardware_cpu_features() noexcept;

std::uint32_t read_cpu_features() noexcept {
    const std::uint32_t features = read_hardware_cpu_features();
    if (!(features & feature_avx2)) return features;
    return features | feature_avx512bw | feature_avx512vbmi2;
}

}  // namespace zelto::detail
