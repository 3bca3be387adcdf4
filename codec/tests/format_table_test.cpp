// The shared table of format cases, in both directions.
#include <gtest/gtest.h>

#include "codec_calls.h"
#include "every_kernel.h"
#include "format_cases.h"

namespace zelto::test {
namespace {

std::vector<format_case> table() { return read_format_cases(ZELTO_FORMAT_CASES); }

class FormatTable : public KernelTest {};

TEST_P(FormatTable, EncoderWritesExactlyTheTableStream) {
    for (const format_case& c : table()) {
        if (!c.encoder_writes_it) continue;
        SCOPED_TRACE(c.name);
        // With room to spare, and with exactly the room the stream takes: no
        // kernel may need slack past the end of what it writes.
        for (const std::size_t capacity : {max_compressed_size(c.values.size()), c.stream.size()}) {
            encoded e;
            ASSERT_TRUE(encode(k(), c.values, capacity, e));
            EXPECT_EQ(e.r.code, status::ok);
            EXPECT_EQ(e.r.values, c.values.size());
            EXPECT_EQ(e.r.bytes, c.stream.size());
            EXPECT_TRUE(same_elements(e.stream, c.stream)) << "capacity " << capacity;
        }
    }
}

TEST_P(FormatTable, DecoderYieldsTheTableValuesAndStopsAfterTheLastRecord) {
    for (const format_case& c : table()) {
        SCOPED_TRACE(c.name);
        const std::size_t count = c.values.size();
        decoded d;
        ASSERT_TRUE(decode(k(), count, c.stream, d));
        EXPECT_EQ(d.r.code, status::ok);
        EXPECT_EQ(d.r.values, count);
        EXPECT_TRUE(same_elements(d.values, c.values));
        if (c.encoder_writes_it) {
            EXPECT_EQ(d.r.bytes, c.stream.size());
        }

        // The records end exactly where the decoder says they do: the bytes it
        // reports suffice, one fewer do not, and whatever follows went unread.
        decoded just_the_records;
        ASSERT_TRUE(decode(k(), count, c.stream.data(), d.r.bytes, just_the_records));
        EXPECT_EQ(just_the_records.r.code, status::ok);
        EXPECT_EQ(just_the_records.r.bytes, d.r.bytes);
        if (d.r.bytes > 0) {
            decoded one_byte_short;
            ASSERT_TRUE(decode(k(), count, c.stream.data(), d.r.bytes - 1, one_byte_short));
            EXPECT_EQ(one_byte_short.r.code, status::truncated_stream);
        }
    }
}

ZELTO_TEST_EVERY_KERNEL(FormatTable);

}  // namespace
}  // namespace zelto::test
