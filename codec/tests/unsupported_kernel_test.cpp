// The _with routines asked for a kernel that this build or CPU cannot run,
// or for no kernel at all: they report it and write nothing, rather than
// running another kernel in its place.
#include <gtest/gtest.h>

#include <vector>

#include "codec_calls.h"
#include "every_kernel.h"
#include "stream_builder.h"
#include "test_values.h"

namespace zelto::test {
namespace {

// Kernels missing from this build or CPU (the scalar-only build has three),
// and values of the enum that name no kernel.
std::vector<kernel> unsupported_kernels() {
    std::vector<kernel> all{static_cast<kernel>(-1), static_cast<kernel>(kernel_count),
                            static_cast<kernel>(1000)};
    for (const kernel k : every_kernel()) {
        if (!kernel_supported(k)) all.push_back(k);
    }
    return all;
}

TEST(UnsupportedKernel, ReportedWithNothingWritten) {
    const stream_builder full = shortest_stream(edge_rich_values());
    for (const kernel k : unsupported_kernels()) {
        for (const std::size_t count : {full.values().size(), std::size_t{0}}) {
            SCOPED_TRACE(::testing::Message()
                         << "kernel " << static_cast<int>(k) << ", count " << count);
            const std::vector<std::int32_t> values = first_elements(full.values(), count);
            encoded e;
            ASSERT_TRUE(encode(k, values, e));  // fails on any byte written
            EXPECT_EQ(e.r.code, status::kernel_unsupported);
            EXPECT_EQ(e.r.values, 0u);
            EXPECT_EQ(e.r.bytes, 0u);
            decoded d;
            ASSERT_TRUE(decode(k, count, full.stream(), d));
            EXPECT_EQ(d.r.code, status::kernel_unsupported);
            EXPECT_EQ(d.r.values, 0u);
            EXPECT_EQ(d.r.bytes, 0u);
        }
    }
}

// The status and kernel_supported() agree on every kernel, so a caller may
// rely on either.
TEST(UnsupportedKernel, StatusAgreesWithKernelSupported) {
    const std::vector<std::int32_t> values{1, -300, 70000};
    for (const kernel k : every_kernel()) {
        SCOPED_TRACE(kernel_name(k));
        encoded e;
        ASSERT_TRUE(encode(k, values, e));
        EXPECT_EQ(e.r.code == status::kernel_unsupported, !kernel_supported(k));
    }
}

}  // namespace
}  // namespace zelto::test
