// The kernel choice for CPUs other than this one, from their feature masks,
// with and without a name forced through ZELTO_KERNEL.
#include <gtest/gtest.h>

#include <cstdlib>

#include "every_kernel.h"
#include "kernel_choice.h"

namespace zelto::detail {
namespace {

constexpr std::uint32_t sse41_only = feature_sse41;
constexpr std::uint32_t avx2_cpu = sse41_only | feature_avx2;
// AVX-512BW and VNNI without VBMI2: Cascade Lake. (Skylake-SP has no VNNI, so
// its mask has no AVX-512 bit.)
constexpr std::uint32_t cascade_lake = avx2_cpu | feature_avx512bw;
// AVX-512 with VBMI and VBMI2: Ice Lake and later, Zen 4 and later.
constexpr std::uint32_t zen4 = cascade_lake | feature_avx512vbmi2;

TEST(KernelChoice, FromTheFeatureMaskAndTheForcedName) {
    const struct {
        const char* cpu;
        std::uint32_t features;
        const char* forced;
        kernel expected;
    } cases[] = {
        {"none", 0, nullptr, kernel::scalar},
        {"none", 0, "sse41", kernel::scalar},
        {"none", 0, "scalar", kernel::scalar},
        {"sse4.1 only", sse41_only, nullptr, kernel::sse41},
        {"sse4.1 only", sse41_only, "avx2", kernel::sse41},
        {"sse4.1 only", sse41_only, "scalar", kernel::scalar},
        {"avx2", avx2_cpu, nullptr, kernel::avx2},
        {"avx2", avx2_cpu, "sse41", kernel::sse41},
        {"avx2", avx2_cpu, "avx512bw", kernel::avx2},
        {"cascade lake", cascade_lake, nullptr, kernel::avx2},
        {"cascade lake", cascade_lake, "avx512bw", kernel::avx512bw},
        {"cascade lake", cascade_lake, "scalar", kernel::scalar},
        {"cascade lake", cascade_lake, "avx512vbmi2", kernel::avx2},
        {"zen 4", zen4, nullptr, kernel::avx512vbmi2},
        {"zen 4", zen4, "avx512bw", kernel::avx512bw},
        {"zen 4", zen4, "avx2", kernel::avx2},
        {"zen 4", zen4, "sse41", kernel::sse41},
        {"zen 4", zen4, "scalar", kernel::scalar},
        // names that are not exactly a kernel's are ignored
        {"zen 4", zen4, "", kernel::avx512vbmi2},
        {"zen 4", zen4, "AVX2", kernel::avx512vbmi2},
        {"zen 4", zen4, "avx2 ", kernel::avx512vbmi2},
        {"zen 4", zen4, "avx", kernel::avx512vbmi2},
        {"zen 4", zen4, "avx512", kernel::avx512vbmi2},
        {"zen 4", zen4, "unknown", kernel::avx512vbmi2},
        // a feature bit without the ones below it is not enough
        {"avx2 bit alone", feature_avx2, nullptr, kernel::scalar},
        {"avx-512 without avx2", sse41_only | feature_avx512bw | feature_avx512vbmi2, "avx512bw",
         kernel::sse41},
        {"vbmi2 bit without avx-512", avx2_cpu | feature_avx512vbmi2, nullptr, kernel::avx2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_kernel(c.features, c.forced), c.expected)
            << c.cpu << ", ZELTO_KERNEL=" << (c.forced ? c.forced : "(unset)");
    }
}

// CTest runs this once more with ZELTO_KERNEL set, so both ways are taken.
TEST(KernelChoice, ThisProcessUsesTheMaskAndTheEnvironment) {
    const std::uint32_t features = read_cpu_features();
    for (int i = 0; i < kernel_count; ++i) {
        const auto k = static_cast<kernel>(i);
        EXPECT_EQ(kernel_supported(k), kernel_runs_on(k, features)) << kernel_name(k);
    }
    EXPECT_EQ(selected_kernel(), choose_kernel(features, std::getenv("ZELTO_KERNEL")));
}

}  // namespace
}  // namespace zelto::detail
