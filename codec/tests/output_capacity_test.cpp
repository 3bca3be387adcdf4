// Encoding into areas shorter than the stream, exactly as long, and as long
// as max_compressed_size promises is enough.
#include <gtest/gtest.h>

#include "codec_calls.h"
#include "every_kernel.h"
#include "stream_builder.h"
#include "test_values.h"

namespace zelto::test {
namespace {

class OutputCapacity : public KernelTest {};

// The encode helper fails the test if anything past the reported records
// was written, within the capacity or beyond it.
TEST_P(OutputCapacity, EveryTooSmallCapacityStopsAfterTheRecordsThatFit) {
    const stream_builder streams[] = {shortest_stream(edge_rich_values()),
                                      shortest_stream(medium_difference_values(100, 8))};
    for (const stream_builder& full : streams) {
        for (std::size_t capacity = 0; capacity < full.stream().size(); ++capacity) {
            SCOPED_TRACE(::testing::Message()
                         << full.values().size() << " values, capacity " << capacity);
            encoded e;
            ASSERT_TRUE(encode(k(), full.values(), capacity, e));
            const std::size_t fit = full.complete_records(capacity);
            ASSERT_EQ(e.r.code, status::output_too_small);
            ASSERT_EQ(e.r.values, fit);
            ASSERT_EQ(e.r.bytes, full.end_of(fit));
            ASSERT_TRUE(same_elements(e.stream, first_elements(full.stream(), e.r.bytes)));
        }
    }
}

// No kernel may want room past the end of the stream it writes; short runs
// of every length end the stream anywhere within a vector.
TEST_P(OutputCapacity, ExactlyTheStreamsLengthIsEnough) {
    std::vector<std::vector<std::int32_t>> arrays{edge_rich_values()};
    for (std::size_t n = 1; n <= 200; ++n) {
        arrays.push_back(small_difference_values(n, 3));
        arrays.push_back(mixed_difference_values(n, 4));
        arrays.push_back(medium_difference_values(n, 9));
    }
    for (const auto& values : arrays) {
        const stream_builder full = shortest_stream(values);
        SCOPED_TRACE(::testing::Message() << values.size() << " values");
        encoded e;
        ASSERT_TRUE(encode(k(), values, full.stream().size(), e));
        ASSERT_EQ(e.r.code, status::ok);
        ASSERT_EQ(e.r.values, values.size());
        ASSERT_TRUE(same_elements(e.stream, full.stream()));
    }
}

// A block of medium and short records may store past its records, for the
// records after it to overwrite. The fewest bytes those can take are short
// records to the end of the stream, after a block whose last half is short.
TEST_P(OutputCapacity, NothingPastShortRecordsThatEndTheStreamAfterAMediumBlock) {
    for (const std::size_t lead : {std::size_t{0}, std::size_t{16}}) {
        for (const std::size_t medium_half : {std::size_t{0}, std::size_t{8}}) {
            for (std::size_t tail = 0; tail <= 48; ++tail) {
                std::vector<std::int32_t> diffs(lead + 16 + tail, 1);
                for (std::size_t i = 0; i < 8; ++i) diffs[lead + medium_half + i] = 1000;
                const std::vector<std::int32_t> values = values_from_differences(diffs);
                SCOPED_TRACE(::testing::Message() << lead << " before, medium half " << medium_half
                                                  << ", " << tail << " after");
                encoded e;
                ASSERT_TRUE(encode(k(), values, e));
                ASSERT_TRUE(same_elements(e.stream, shortest_stream(values).stream()));
            }
        }
    }
}

// Every difference is -2^31, so every record takes the longest form.
TEST_P(OutputCapacity, MaxCompressedSizeHoldsOnlyLongRecords) {
    const std::size_t counts[] = {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000};
    for (const std::size_t n : counts) {
        std::vector<std::int32_t> values(n);
        for (std::size_t i = 0; i < n; ++i) values[i] = i % 2 == 0 ? INT32_MIN : 0;
        encoded e;
        ASSERT_TRUE(encode(k(), values, max_compressed_size(n), e)) << n << " values";
        EXPECT_EQ(e.r.code, status::ok) << n << " values";
        EXPECT_EQ(e.r.bytes, max_compressed_size(n)) << n << " values";
    }
}

ZELTO_TEST_EVERY_KERNEL(OutputCapacity);

}  // namespace
}  // namespace zelto::test
