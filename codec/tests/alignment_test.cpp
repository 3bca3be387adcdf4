// Any alignment of either pointer gives the results of aligned ones.
#include <gtest/gtest.h>

#include "codec_calls.h"
#include "every_kernel.h"
#include "stream_builder.h"
#include "test_values.h"

namespace zelto::test {
namespace {

class Alignment : public KernelTest {};

const stream_builder& sample() {
    static const stream_builder full = shortest_stream(mixed_difference_values(300, 700));
    return full;
}

TEST_P(Alignment, EncodeFromAndToAnyOffset) {
    for (std::size_t in = 0; in < 8; ++in) {
        for (std::size_t out = 0; out < 8; ++out) {
            SCOPED_TRACE(::testing::Message() << "numbers at +" << in << ", stream at +" << out);
            encoded e;
            ASSERT_TRUE(encode(k(), sample().values(), e, {in, out}));
            ASSERT_EQ(e.r.code, status::ok);
            ASSERT_TRUE(same_elements(e.stream, sample().stream()));
        }
    }
}

TEST_P(Alignment, DecodeFromAndToAnyOffset) {
    for (std::size_t in = 0; in < 8; ++in) {
        for (std::size_t out = 0; out < 8; ++out) {
            SCOPED_TRACE(::testing::Message() << "stream at +" << in << ", numbers at +" << out);
            decoded d;
            ASSERT_TRUE(decode(k(), sample().values().size(), sample().stream(), d, {in, out}));
            ASSERT_EQ(d.r.code, status::ok);
            ASSERT_TRUE(same_elements(d.values, sample().values()));
        }
    }
}

ZELTO_TEST_EVERY_KERNEL(Alignment);

}  // namespace
}  // namespace zelto::test
