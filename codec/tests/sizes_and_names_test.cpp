// The worst-case size and the kernel table.
#include <gtest/gtest.h>

#include <cstdint>

#include "zelto/codec.h"

namespace zelto::test {
namespace {

static_assert(max_compressed_size(3) == 21, "usable where a constant is needed");

TEST(MaxCompressedSize, SevenBytesPerValueSaturatingAtSizeMax) {
    // The largest count whose product with 7 still fits in size_t; one more must give SIZE_MAX.
    // SIZE_MAX / 4 is there because its wrapped product, about three quarters of SIZE_MAX, is
    // still larger than the count, so a check for a product smaller than the count would miss the
    // overflow.
    constexpr std::size_t largest_exact = SIZE_MAX / 7;
    const struct {
        std::size_t count;
        std::size_t bytes;
    } cases[] = {
        {0, 0},
        {1, 7},
        {1000, 7000},
        {std::size_t{1} << 20, std::size_t{7} << 20},
        {largest_exact, largest_exact * 7},
        {largest_exact + 1, SIZE_MAX},
        {SIZE_MAX / 4, SIZE_MAX},
        {SIZE_MAX, SIZE_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(max_compressed_size(c.count), c.bytes) << "count " << c.count;
}

TEST(KernelTable, NamesAndSupport) {
    const struct {
        kernel k;
        const char* name;
    } cases[] = {
        {kernel::scalar, "scalar"},
        {kernel::sse41, "sse41"},
        {kernel::avx2, "avx2"},
        {kernel::avx512bw, "avx512bw"},
        {kernel::avx512vbmi2, "avx512vbmi2"},
    };
    // Stops the build when kernel_count changes and this table does not.
    static_assert(sizeof cases / sizeof cases[0] == kernel_count, "a name for every kernel");
    for (const auto& c : cases) EXPECT_STREQ(kernel_name(c.k), c.name);
    // Scalar is what choose_kernel falls back to with an empty feature mask, so it has to run
    // everywhere.
    EXPECT_TRUE(kernel_supported(kernel::scalar));
    EXPECT_TRUE(kernel_supported(selected_kernel())) << kernel_name(selected_kernel());
}

}  // namespace
}  // namespace zelto::test
