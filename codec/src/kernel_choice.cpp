#include "kernel_choice.h"

#include <cstring>

namespace zelto {

namespace {
// In the order of the enum.
constexpr const char* kernel_names[kernel_count] = {"scalar", "sse41", "avx2", "avx512bw"};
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
    }
    return ~0u;  // not a kernel: nothing runs it
}

kernel fastest_kernel(std::uint32_t features) noexcept {
    // The first AVX-512 cores (Skylake-SP to Cascade Lake) lower their clock
    // for 512-bit integer work; AVX512-VBMI2 arrived with the cores that do
    // not (Ice Lake, Zen 4), so it stands in for that property.
    if (kernel_runs_on(kernel::avx512bw, features) && (features & feature_avx512vbmi2)) {
        return kernel::avx512bw;
    }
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
