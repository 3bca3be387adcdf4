// Any alignment of either pointer gives the results of aligned ones.
#include <gtest/gtest.h>

#include "codec_calls.h"
#include "every_kernel.h"
#include "kernels.h"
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

// Large outputs of mostly short records are written with streaming stores
// from the first line boundary on, and with plain stores up to it and after
// the last one; those with more others, with plain stores alone, their
// lines asked for ahead of the blocks of mixed records. Any offset
// of the output, and a stream cut short, give what small outputs give, with
// markers dense (mixed records throughout), as dense as a bright frame's,
// and sparse (long runs of short records between clusters of others). The
// sparse stream, and all three cut to half, take the streamed path.
TEST_P(Alignment, LargeOutputAtAnyOffsetWholeAndCut) {
    const std::size_t n = static_cast<std::size_t>(detail::streaming_output_size) / 4 + 40000;
    static const stream_builder dense = shortest_stream(mixed_difference_values(n, 710));
    static const stream_builder sparse = shortest_stream(clustered_difference_values(n, 711));
    static const stream_builder bright = shortest_stream(bright_difference_values(n, 712));
    for (const auto* full : {&dense, &sparse, &bright}) {
        for (const std::size_t out : {0u, 1u, 4u, 8u, 20u, 36u, 60u}) {
            SCOPED_TRACE(::testing::Message()
                         << (full == &dense ? "dense" : full == &sparse ? "sparse" : "bright")
                         << " markers, numbers at +" << out);
            decoded d;
            ASSERT_TRUE(decode(k(), n, full->stream(), d, {0, out}));
            ASSERT_EQ(d.r.code, status::ok);
            ASSERT_EQ(d.r.bytes, full->stream().size());
            ASSERT_TRUE(same_elements(d.values, full->values()));

            for (const std::size_t cut : {full->stream().size() / 2 + 1, full->stream().size() - 1001}) {
                SCOPED_TRACE(::testing::Message() << "stream cut to " << cut << " bytes");
                decoded part;
                ASSERT_TRUE(decode(k(), n, full->stream().data(), cut, part, {0, out}));
                const std::size_t complete = full->complete_records(cut);
                ASSERT_EQ(part.r.code, status::truncated_stream);
                ASSERT_EQ(part.r.values, complete);
                ASSERT_EQ(part.r.bytes, full->end_of(complete));
                ASSERT_TRUE(same_elements(part.values, first_elements(full->values(), complete)));
            }
        }
    }
}

ZELTO_TEST_EVERY_KERNEL(Alignment);

}  // namespace
}  // namespace zelto::test
