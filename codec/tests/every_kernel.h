// Runs a test suite once per kernel, named after the kernel, and prints
// kernels and statuses by name in gtest's messages.
#ifndef ZELTO_TESTS_EVERY_KERNEL_H
#define ZELTO_TESTS_EVERY_KERNEL_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "zelto/codec.h"

namespace zelto {

// Found by gtest through ADL.
inline void PrintTo(kernel k, std::ostream* os) { *os << kernel_name(k); }

inline void PrintTo(status s, std::ostream* os) {
    switch (s) {
        case status::ok:
            *os << "ok";
            return;
        case status::truncated_stream:
            *os << "truncated_stream";
            return;
        case status::output_too_small:
            *os << "output_too_small";
            return;
        case status::kernel_unsupported:
            *os << "kernel_unsupported";
            return;
    }
    *os << "status(" << static_cast<int>(s) << ")";
}

namespace test {

inline std::vector<kernel> every_kernel() {
    std::vector<kernel> all;
    for (int i = 0; i < kernel_count; ++i) all.push_back(static_cast<kernel>(i));
    return all;
}

inline std::string kernel_test_name(const ::testing::TestParamInfo<kernel>& info) {
    return kernel_name(info.param);
}

// A kernel the build or the CPU lacks is skipped, not run: the _with routines
// would only report kernel_unsupported (unsupported_kernel_test.cpp).
class KernelTest : public ::testing::TestWithParam<kernel> {
protected:
    void SetUp() override {
        if (!kernel_supported(GetParam())) {
            GTEST_SKIP() << kernel_name(GetParam()) << " is not supported here";
        }
    }
    kernel k() const { return GetParam(); }
};

}  // namespace test
}  // namespace zelto

#define ZELTO_TEST_EVERY_KERNEL(suite)                                           \
    INSTANTIATE_TEST_SUITE_P(EveryKernel, suite,                                 \
                             ::testing::ValuesIn(::zelto::test::every_kernel()), \
                             ::zelto::test::kernel_test_name)

#endif  // ZELTO_TESTS_EVERY_KERNEL_H
