// Seeded arrays of every size around the vector widths, through every
// kernel and across kernels.
#include <gtest/gtest.h>

#include "codec_calls.h"
#include "every_kernel.h"
#include "stream_builder.h"
#include "test_values.h"

namespace zelto::test {
namespace {

const std::size_t sizes[] = {0,  1,  15, 16,  17,  31,  32,   33,
                             63, 64, 65, 127, 128, 129, 1000, 1000000};

void expect_round_trip(kernel k, const std::vector<std::int32_t>& values) {
    const std::size_t n = values.size();
    encoded reference, mine;
    ASSERT_TRUE(encode(kernel::scalar, values, reference));
    ASSERT_EQ(reference.r.code, status::ok);
    ASSERT_TRUE(encode(k, values, mine));
    ASSERT_EQ(mine.r.code, status::ok);
    ASSERT_EQ(mine.r.values, n);
    ASSERT_TRUE(same_elements(mine.stream, reference.stream)) << "stream against scalar's";

    // Each stream through this kernel and through scalar: scalar encode and
    // this decode, this encode and scalar decode, so that one kernel's
    // matching faults in both directions cannot cancel out.
    for (const encoded* e : {&reference, &mine}) {
        for (const kernel dk : {k, kernel::scalar}) {
            SCOPED_TRACE(::testing::Message()
                         << "encoded by " << (e == &mine ? kernel_name(k) : "scalar")
                         << ", decoded by " << kernel_name(dk));
            decoded d;
            ASSERT_TRUE(decode(dk, n, e->stream, d));
            ASSERT_EQ(d.r.code, status::ok);
            ASSERT_EQ(d.r.bytes, e->stream.size());
            ASSERT_TRUE(same_elements(d.values, values));
        }
    }
}

class RoundTrip : public KernelTest {};

TEST_P(RoundTrip, SmallDifferences) {
    for (const std::size_t n : sizes) {
        SCOPED_TRACE(::testing::Message() << n << " values");
        ASSERT_NO_FATAL_FAILURE(expect_round_trip(k(), small_difference_values(n, 100)));
    }
}

TEST_P(RoundTrip, MixedDifferences) {
    for (const std::size_t n : sizes) {
        SCOPED_TRACE(::testing::Message() << n << " values");
        ASSERT_NO_FATAL_FAILURE(expect_round_trip(k(), mixed_difference_values(n, 200)));
    }
}

TEST_P(RoundTrip, FullRangeValues) {
    for (const std::size_t n : sizes) {
        SCOPED_TRACE(::testing::Message() << n << " values");
        ASSERT_NO_FATAL_FAILURE(expect_round_trip(k(), full_range_values(n, 300)));
    }
}

// The decoder also meets forms the encoder never writes: a short difference
// in a medium or long record, a medium one in a long record.
TEST_P(RoundTrip, DecodesAnyRecordForm) {
    for (const std::size_t n : sizes) {
        SCOPED_TRACE(::testing::Message() << n << " values");
        test_random rng(400);
        stream_builder b;
        const std::vector<std::int32_t> values = mixed_difference_values(n, 500);
        std::uint32_t previous = 0;
        for (const std::int32_t v : values) {
            const std::uint32_t d = static_cast<std::uint32_t>(v) - previous;
            const auto s = static_cast<std::int32_t>(d);
            previous = static_cast<std::uint32_t>(v);
            const std::uint32_t roll = rng.below(16);
            if (roll == 0 && s >= -32767 && s <= 32767) {
                b.add_medium(s);
            } else if (roll == 1) {
                b.add_long(d);
            } else {
                b.add_shortest(d);
            }
        }
        decoded d;
        ASSERT_TRUE(decode(k(), n, b.stream(), d));
        ASSERT_EQ(d.r.code, status::ok);
        ASSERT_EQ(d.r.bytes, b.stream().size());
        ASSERT_TRUE(same_elements(d.values, values));
    }
}

ZELTO_TEST_EVERY_KERNEL(RoundTrip);

// The routines without a kernel argument run the selected one.
TEST(PublicRoutines, AgreeWithTheSelectedKernel) {
    const std::vector<std::int32_t> values = mixed_difference_values(1000, 600);
    const std::vector<std::uint8_t> numbers = number_array(values);
    encoded selected;
    ASSERT_TRUE(encode(selected_kernel(), values, selected));

    std::vector<std::uint8_t> stream(max_compressed_size(values.size()));
    const result c = compress_numbers(values.size(), numbers.data(), stream.data(), stream.size());
    ASSERT_EQ(c.code, status::ok);
    stream.resize(c.bytes);
    EXPECT_TRUE(same_elements(stream, selected.stream));

    std::vector<std::uint8_t> back(numbers.size());
    const result d = decompress_numbers(values.size(), stream.data(), stream.size(), back.data());
    EXPECT_EQ(d.code, status::ok);
    EXPECT_EQ(d.bytes, stream.size());
    EXPECT_TRUE(same_elements(back, numbers));
}

}  // namespace
}  // namespace zelto::test
