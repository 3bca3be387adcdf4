// The feature mask of a build with the AVX-512 kernels emulated (see
// intrinsics.h): this CPU's own, and with AVX2 the AVX-512 features too,
// since the emulated kernels need no more than AVX2. It stands in for
// cpu_x86.cpp.
#include "kernel_choice.h"

namespace zelto::detail {

std::uint32_t read_cpu_features() noexcept {
    __builtin_cpu_init();
    std::uint32_t features = 0;
    if (!__builtin_cpu_supports("sse4.1")) return features;
    features |= feature_sse41;
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi") ||
        !__builtin_cpu_supports("bmi2")) {
        return features;
    }
    return features | feature_avx2 | feature_avx512bw | feature_avx512vbmi2;
}

}  // namespace zelto::detail
