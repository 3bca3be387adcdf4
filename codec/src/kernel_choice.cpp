#include "kernel_choice.h"

#include <cstring>

namespace zelto {

namespace {
// In the order of the enum.
constexpr const char* kernel_names[kernel_count] = {"scalar", "sse41", "avx2", "avx512bw",
                                                             "avx512vbmi2"};
}  // namespace

const char* kernel_name(kernel k) noexcept {
    const int i = static_cast<int>(k);
    return i >= 0 && i < kernel_count ? kernel_names[i] : "unknown";
}

namespace detail {
namespace {

std::uint32_t features_needed(kernel k) noexcept {
    switch (k) {
        case kernel::scalar:
            return 0;
        case kernel::sse41:
            return feature_sse41;
        case kernel::avx2:
            return feature_sse41 | feature_avx2;
        case kernel::avx512bw:
            return feature_sse41 | feature_avx2 | feature_avx512bw;
        case kernel::avx512vbmi2:
            return feature_sse41 | feature_avx2 | feature_avx512bw | feature_avx512vbmi2;
    }
    return ~0u;  // not a kernel: nothing runs it
}

kernel fastest_kernel(std::uint32_t features) noexcept {
    // The first AVX-512 cores (Skylake-SP to Cascade Lake) lower their clock
    // for 512-bit integer work and have no VBMI2, whose byte compress and
    // expand the mixed-record steps need; the cores with VBMI2 (Ice Lake and
    // later, Zen 4 and later) keep their clock. So those first cores take
    // AVX2, and the AVX-512BW kernel is chosen only by name.
    if (kernel_runs_on(kernel::avx512vbmi2, features)) return kernel::avx512vbmi2;
    if (kernel_runs_on(kernel::avx2, features)) return kernel::avx2;
    if (kernel_runs_on(kernel::sse41, features)) return kernel::sse41;
    return kernel::scalar;
}

}  // namespace

bool kernel_runs_on(kernel k, std::uint32_t features) noexcept {
    const std::uint32_t needed = features_needed(k);
    return (features & needed) == needed;
}

kernel choose_kernel(std::uint32_t features, const char* forced) noexcept {
    if (forced != nullptr) {
        for (int i = 0; i < kernel_count; ++i) {
            const auto k = static_cast<kernel>(i);
            if (std::strcmp(forced, kernel_name(k)) == 0 && kernel_runs_on(k, features)) return k;
        }
    }
    return fastest_kernel(features);
}

}  // namespace detail
}  // namespace zelto
