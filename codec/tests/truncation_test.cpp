// Streams that end before the count-th record. Every prefix sits in an
// exact-size allocation, so a read past the cut shows under ASan, and the
// output between guards, so a write past 4 x count shows in any build.
#include <gtest/gtest.h>

#include "codec_calls.h"
#include "every_kernel.h"
#include "stream_builder.h"
#include "test_values.h"

namespace zelto::test {
namespace {

class Truncation : public KernelTest {};

// What a cut stream must report: the records wholly inside it.
::testing::AssertionResult reports_complete_records(const decoded& d, const stream_builder& full,
                                                    std::size_t cut) {
    const std::size_t complete = full.complete_records(cut);
    if (d.r.code != status::truncated_stream || d.r.values != complete ||
        d.r.bytes != full.end_of(complete)) {
        return ::testing::AssertionFailure()
               << "cut at " << cut << ": got " << ::testing::PrintToString(d.r.code) << " with "
               << d.r.values << " values in " << d.r.bytes
               << " bytes, expected truncated_stream with " << complete << " in "
               << full.end_of(complete);
    }
    return same_elements(d.values, first_elements(full.values(), complete));
}

TEST_P(Truncation, EveryPrefixOfAMixedStream) {
    const stream_builder full = shortest_stream(edge_rich_values());
    for (std::size_t cut = 0; cut < full.stream().size(); ++cut) {
        decoded d;
        ASSERT_TRUE(decode(k(), full.values().size(), full.stream().data(), cut, d))
            << "cut " << cut;
        ASSERT_TRUE(reports_complete_records(d, full, cut));
    }
}

// The stream is whole but holds fewer records than the count asks for;
// short runs of every length end anywhere within a vector.
TEST_P(Truncation, CountBeyondAWholeStream) {
    std::vector<stream_builder> streams{shortest_stream(edge_rich_values())};
    for (std::size_t n = 0; n <= 200; ++n) {
        streams.push_back(shortest_stream(small_difference_values(n, 5)));
    }
    const std::size_t extras[] = {1, 2, 63, 64, 1000};
    for (const stream_builder& full : streams) {
        for (const std::size_t extra : extras) {
            const std::size_t count = full.values().size() + extra;
            decoded d;
            ASSERT_TRUE(decode(k(), count, full.stream(), d)) << "count " << count;
            ASSERT_TRUE(reports_complete_records(d, full, full.stream().size()))
                << "count " << count;
        }
    }
}

// A vector kernel runs through the short records and must hand the cut
// record at the end to a checked path, whatever its form.
TEST_P(Truncation, RecordCutAfterALongRunOfShortOnes) {
    struct last_record {
        const char* form;
        void (*add)(stream_builder&);
    };
    const last_record last[] = {
        {"medium", [](stream_builder& b) { b.add_medium(300); }},
        {"medium holding 80", [](stream_builder& b) { b.add_medium(-128); }},
        {"medium form of 5", [](stream_builder& b) { b.add_medium(5); }},
        {"long", [](stream_builder& b) { b.add_long(static_cast<std::uint32_t>(-40000)); }},
        {"long form of 5", [](stream_builder& b) { b.add_long(5); }},
    };
    const std::size_t runs[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000};
    for (const std::size_t run : runs) {
        for (const last_record& r : last) {
            stream_builder full;
            for (const std::int32_t v : small_difference_values(run, 11)) full.add_value(v);
            r.add(full);
            for (std::size_t cut = run + 1; cut < full.stream().size(); ++cut) {
                SCOPED_TRACE(::testing::Message()
                             << r.form << " after " << run << " short, cut at " << cut);
                for (const std::size_t count : {run + 1, run + 100}) {
                    decoded d;
                    ASSERT_TRUE(decode(k(), count, full.stream().data(), cut, d));
                    ASSERT_TRUE(reports_complete_records(d, full, cut)) << "count " << count;
                }
            }
        }
    }
}

// Each way a record can be cut short, as bytes.
TEST_P(Truncation, NamedCuts) {
    struct cut_case {
        const char* fault;
        std::vector<std::uint8_t> stream;
        std::size_t count;
        std::vector<std::int32_t> complete;  // the values before the cut
        std::size_t complete_bytes;
    };
    const cut_case cases[] = {
        {"empty stream", {}, 1, {}, 0},
        {"ends at a record boundary", {0x05, 0x06}, 3, {5, 11}, 2},
        {"marker is the last byte",
         {0x05,   // +5
          0x80},  // marker, no field
         2,
         {5},
         1},
        {"medium field cut in half",
         {0x05,         // +5
          0x80, 0x2C},  // marker, low byte of +300
         2,
         {5},
         1},
        {"long record without its field",
         {0x05,               // +5
          0x80, 0x00, 0x80},  // marker, 16-bit marker
         2,
         {5},
         1},
        {"long field one byte short",
         {0x05,                                 // +5
          0x80, 0x00, 0x80, 0x40, 0x63, 0xFF},  // marker, 16-bit marker, 3 of 4 bytes
         2,
         {5},
         1},
        {"an 80 after the records is one when the count wants it",
         {0x01, 0x02,  // +1, +2
          0x80},       // marker, no field
         3,
         {1, 3},
         2},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.fault);
        decoded d;
        ASSERT_TRUE(decode(k(), c.count, c.stream, d));
        EXPECT_EQ(d.r.code, status::truncated_stream);
        EXPECT_EQ(d.r.bytes, c.complete_bytes);
        EXPECT_TRUE(same_elements(d.values, c.complete));
    }
}

ZELTO_TEST_EVERY_KERNEL(Truncation);

}  // namespace
}  // namespace zelto::test
