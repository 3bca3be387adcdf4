// Medium and long records at every position in a run of short ones, so that
// each kernel meets a marker at every lane of its vectors and across every
// block edge, in both directions and in a stream cut inside the record.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec_calls.h"
#include "every_kernel.h"
#include "stream_builder.h"
#include "test_values.h"

namespace zelto::test {
namespace {

class MarkerPosition : public KernelTest {};

TEST_P(MarkerPosition, AnyPositionInARunOfShortRecords) {
    constexpr std::size_t run = 200;  // three blocks of the widest vector, and more
    const std::vector<std::vector<std::int32_t>> patterns{
        {300},                // medium
        {-128},               // medium whose field starts with 80
        {-32768},             // long whose field starts with 00 80
        {INT32_MIN},          // long whose field ends with 80
        {300, -40000},        // medium then long
        {-40000, 300, 1000},  // long then two medium
    };
    test_random rng(21);
    std::vector<std::int32_t> shorts(run);
    for (auto& d : shorts) d = short_difference(rng);
    for (const auto& pattern : patterns) {
        for (std::size_t at = 0; at + pattern.size() <= run; ++at) {
            SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(pattern) << " at " << at);
            std::vector<std::int32_t> diffs = shorts;
            std::copy(pattern.begin(), pattern.end(),
                      diffs.begin() + static_cast<std::ptrdiff_t>(at));
            const stream_builder full = shortest_stream(values_from_differences(diffs));

            encoded e;
            ASSERT_TRUE(encode(k(), full.values(), e));
            ASSERT_TRUE(same_elements(e.stream, full.stream()));
            decoded d;
            ASSERT_TRUE(decode(k(), run, full.stream(), d));
            ASSERT_EQ(d.r.code, status::ok);
            ASSERT_EQ(d.r.bytes, full.stream().size());
            ASSERT_TRUE(same_elements(d.values, full.values()));

            for (std::size_t cut = full.end_of(at) + 1; cut < full.end_of(at + 1); ++cut) {
                decoded cut_short;
                ASSERT_TRUE(decode(k(), run, full.stream().data(), cut, cut_short));
                ASSERT_EQ(cut_short.r.code, status::truncated_stream) << "cut at " << cut;
                ASSERT_EQ(cut_short.r.values, at) << "cut at " << cut;
                ASSERT_EQ(cut_short.r.bytes, full.end_of(at)) << "cut at " << cut;
                ASSERT_TRUE(same_elements(cut_short.values, first_elements(full.values(), at)));
            }
        }
    }
}

ZELTO_TEST_EVERY_KERNEL(MarkerPosition);

}  // namespace
}  // namespace zelto::test
