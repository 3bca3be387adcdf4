// Streams where short and medium records mix densely, as bright frames
// give them, with the records that make a 0x80 byte mean something other
// than a marker put at every offset of a 64-byte block: medium records whose
// payload holds 0x80, chains of them, and long records between medium ones.
// Decoded whole and cut inside every record near the pattern, and encoded,
// with every kernel.
#include <gtest/gtest.h>

#include <functional>

#include "codec_calls.h"
#include "every_kernel.h"
#include "stream_builder.h"
#include "test_values.h"

namespace zelto::test {
namespace {

class MixedRecords : public KernelTest {};

struct pattern {
    const char* name;
    std::function<void(stream_builder&)> add;
};

const std::vector<pattern>& awkward_patterns() {
    static const std::vector<pattern> patterns{
        {"medium 80 00 01 (+256)", [](stream_builder& b) { b.add_medium(256); }},
        {"medium with low byte 80 (+128)", [](stream_builder& b) { b.add_medium(128); }},
        {"medium with low byte 80 (-128)", [](stream_builder& b) { b.add_medium(-128); }},
        {"medium with high byte 80 (-32513)", [](stream_builder& b) { b.add_medium(-32513); }},
        {"medium 80 80 80 (-32640)", [](stream_builder& b) { b.add_medium(-32640); }},
        {"chain of mediums with low byte 80",
         [](stream_builder& b) {
             for (int i = 0; i < 5; ++i) b.add_medium(i % 2 ? 384 : 128);
         }},
        {"chain of 80 80 80 mediums",
         [](stream_builder& b) {
             for (int i = 0; i < 4; ++i) b.add_medium(-32640);
         }},
        {"long between mediums",
         [](stream_builder& b) {
             b.add_medium(300);
             b.add_long(static_cast<std::uint32_t>(-40000));
             b.add_medium(-300);
         }},
        {"long with field 80 80 80 80 between mediums",
         [](stream_builder& b) {
             b.add_medium(128);
             b.add_long(0x80808080u);
             b.add_medium(-128);
         }},
        {"long form of a short difference after a medium",
         [](stream_builder& b) {
             b.add_medium(-128);
             b.add_long(5);
         }},
        {"medium form of a short difference", [](stream_builder& b) { b.add_medium(-5); }},
        {"two longs", [](stream_builder& b) {
             b.add_long(0x00800000u);
             b.add_long(static_cast<std::uint32_t>(INT32_MIN));
         }},
    };
    return patterns;
}

// What a stream cut at `cut` must give: the records wholly before it.
::testing::AssertionResult decodes_up_to_the_cut(kernel k, const stream_builder& full,
                                                 std::size_t cut) {
    decoded d;
    if (auto touched = decode(k, full.values().size(), full.stream().data(), cut, d); !touched) {
        return touched;
    }
    const std::size_t complete = full.complete_records(cut);
    if (d.r.code != status::truncated_stream || d.r.values != complete ||
        d.r.bytes != full.end_of(complete)) {
        return ::testing::AssertionFailure()
               << "cut at " << cut << ": " << d.r.values << " values in " << d.r.bytes
               << " bytes, expected " << complete << " in " << full.end_of(complete);
    }
    return same_elements(d.values, first_elements(full.values(), complete));
}

TEST_P(MixedRecords, AwkwardRecordsAtEveryOffsetOfABlock) {
    for (const pattern& p : awkward_patterns()) {
        // 130 stream bytes of offsets: every position in two blocks
        for (std::size_t offset = 0; offset < 130; ++offset) {
            SCOPED_TRACE(::testing::Message() << p.name << " at byte " << offset);
            test_random rng(static_cast<std::uint32_t>(offset) + 77);
            stream_builder full;
            while (full.stream().size() < offset) add_bright_record(full, rng);
            const std::size_t first = full.values().size();
            p.add(full);
            const std::size_t after = full.values().size();
            while (full.stream().size() < offset + 400) add_bright_record(full, rng);

            decoded d;
            ASSERT_TRUE(decode(k(), full.values().size(), full.stream(), d));
            ASSERT_EQ(d.r.code, status::ok);
            ASSERT_EQ(d.r.bytes, full.stream().size());
            ASSERT_TRUE(same_elements(d.values, full.values()));

            // cut inside every record from the one before the pattern to the
            // one after it
            const std::size_t from = full.end_of(first == 0 ? 0 : first - 1);
            const std::size_t to = full.end_of(std::min(after + 1, full.values().size()));
            for (std::size_t cut = from; cut < to; ++cut) {
                ASSERT_TRUE(decodes_up_to_the_cut(k(), full, cut));
            }
        }
    }
}

// The encoder writes the shortest forms; this also feeds it differences
// whose medium fields hold 0x80, densely.
TEST_P(MixedRecords, BrightStreamsRoundTripAndCut) {
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        test_random rng(seed);
        stream_builder shortest;
        const std::size_t n = 100 + rng.below(400);
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            stream_builder one;
            add_bright_record(one, rng);
            if (rng.below(50) == 0) value += static_cast<std::uint32_t>(long_difference(rng));
            value += static_cast<std::uint32_t>(one.values()[0]);
            shortest.add_value(static_cast<std::int32_t>(value));
        }
        encoded e;
        ASSERT_TRUE(encode(k(), shortest.values(), e));
        ASSERT_EQ(e.r.code, status::ok);
        ASSERT_TRUE(same_elements(e.stream, shortest.stream()));
        decoded d;
        ASSERT_TRUE(decode(k(), n, shortest.stream(), d));
        ASSERT_EQ(d.r.code, status::ok);
        ASSERT_TRUE(same_elements(d.values, shortest.values()));
        for (std::size_t cut = 0; cut < shortest.stream().size(); ++cut) {
            ASSERT_TRUE(decodes_up_to_the_cut(k(), shortest, cut));
        }
        // a count that ends the output anywhere in the records
        for (std::size_t count = 0; count < n; ++count) {
            decoded part;
            ASSERT_TRUE(decode(k(), count, shortest.stream(), part));
            ASSERT_EQ(part.r.code, status::ok) << "count " << count;
            ASSERT_EQ(part.r.bytes, shortest.end_of(count)) << "count " << count;
            ASSERT_TRUE(same_elements(part.values, first_elements(shortest.values(), count)));
        }
    }
}

ZELTO_TEST_EVERY_KERNEL(MixedRecords);

}  // namespace
}  // namespace zelto::test
