// The block loop's bit logic (block_masks.h) against a parse of the
// same streams record by record: random streams of a bright frame's records
// with long ones and awkward fields among them, cut into every 64-byte
// block that the block loop can be handed, one that starts at a record or
// where a medium record of the block before ends.
#include <gtest/gtest.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream_builder.h"
#include "test_values.h"
#include "block_masks.h"

namespace zelto::test {
namespace {

using detail::block_edge;
using detail::block_record_markers;
using detail::block_record_starts;
using detail::block_unsettled;
using detail::carried_payload;
using detail::records_before_window;
using detail::records_in_windows;
using detail::records_through_windows;

// A stream's records as the scalar parse finds them: the length of the
// record that starts at each byte, 0 where none does.
struct parse {
    explicit parse(const stream_builder& b) : length(b.stream().size(), 0) {
        std::size_t start = 0;
        for (std::size_t r = 0; r < b.values().size(); ++r) {
            length[start] = static_cast<std::uint8_t>(b.end_of(r + 1) - start);
            start = b.end_of(r + 1);
        }
    }
    // The first bytes of a block at `at` that are the payload of a medium
    // record before it, as the block loop carries them; false where a block
    // cannot start there (inside a long record's payload, or past the
    // payload's first two bytes).
    bool carried_into(std::size_t at, std::uint64_t& carried) const {
        for (std::size_t back = 0; back < 3 && back <= at; ++back) {
            const std::size_t len = length[at - back];
            if (len == 0) continue;
            if (back == 0) {
                carried = 0;
                return true;
            }
            if (len != 3 || back >= len) return false;
            carried = back == 1 ? 3 : 1;
            return true;
        }
        return false;
    }
    std::vector<std::uint8_t> length;
};

stream_builder random_stream(test_random& rng, std::size_t bytes) {
    stream_builder b;
    while (b.stream().size() < bytes) {
        const std::uint32_t roll = rng.below(100);
        if (roll < 1) {
            b.add_long(static_cast<std::uint32_t>(long_difference(rng)));
        } else if (roll < 2) {
            b.add_long(static_cast<std::uint32_t>(medium_difference(rng)));  // longer than needed
        } else if (roll < 4) {
            b.add_medium(short_difference(rng));
        } else if (roll < 9) {
            for (std::uint32_t n = rng.below(70); n > 0; --n) b.add_short(short_difference(rng));
        } else {
            add_bright_record(b, rng);
        }
    }
    return b;
}

std::uint64_t byte_mask(const std::vector<std::uint8_t>& s, std::size_t at, std::size_t bytes) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        if (s[at + i] == 0x80) mask |= std::uint64_t{1} << i;
    }
    return mask;
}

// Checks the block at `at` of a stream against its parse, where the block
// loop can start one there; `found` says whether the masks settled it.
::testing::AssertionResult block_matches_parse(const stream_builder& b, const parse& p,
                                               std::size_t at, bool& found) {
    const std::vector<std::uint8_t>& s = b.stream();
    std::uint64_t carried;
    found = false;
    if (!p.carried_into(at, carried)) return ::testing::AssertionSuccess();
    // What the parse says of the block: where records start, which of them
    // open with 0x80, whether one is long, whether a 0x80 lies in the
    // payload of a record that starts in it.
    std::uint64_t starts = 0, markers = 0;
    bool a_long = false, payload_eighty = false;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::size_t len = p.length[at + i];
        if (len == 0) continue;
        starts |= std::uint64_t{1} << i;
        if (s[at + i] == 0x80) markers |= std::uint64_t{1} << i;
        a_long = a_long || len == 7;
        for (std::size_t k = 1; k < len && at + i + k < s.size(); ++k) {
            payload_eighty = payload_eighty || s[at + i + k] == 0x80;
        }
    }
    const std::uint64_t got = block_record_markers(
        byte_mask(s, at, 64), carried, static_cast<unsigned>(byte_mask(s, at + 64, 2)), found);
    auto failure = [&]() {
        return ::testing::AssertionFailure() << "block at byte " << at << ", carried " << carried
                                             << ": ";
    };
    // Two rounds settle every block whose 0x80 bytes all open records.
    if (!a_long && !payload_eighty && !found) return failure() << "not settled";
    if (!found) return ::testing::AssertionSuccess();
    if (a_long) return failure() << "settled with a long record in it";
    if (got != markers) {
        return failure() << "markers " << std::bitset<64>(got) << ", the parse's "
                         << std::bitset<64>(markers);
    }
    if (block_record_starts(got, carried) != starts) {
        return failure() << "starts " << std::bitset<64>(block_record_starts(got, carried))
                         << ", the parse's " << std::bitset<64>(starts);
    }
    // what the block hands the next one
    std::uint64_t next_carried;
    if (!p.carried_into(at + 64, next_carried) ||
        carried_payload(block_edge(got)) != next_carried) {
        return failure() << "hands the next block " << carried_payload(block_edge(got));
    }
    return ::testing::AssertionSuccess();
}

TEST(BlockMasks, SettledBlocksMatchTheParse) {
    std::size_t blocks = 0, settled = 0;
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        test_random rng(seed);
        const stream_builder b = random_stream(rng, 1500);
        const parse p(b);
        for (std::size_t at = 0; at + 66 <= b.stream().size(); ++at) {
            bool found;
            ASSERT_TRUE(block_matches_parse(b, p, at, found));
            blocks += p.length[at] != 0;
            settled += found;
        }
    }
    // A good part of the blocks is settled, so that the checks above ran.
    EXPECT_GT(settled, blocks / 4) << settled << " of " << blocks;
}

// Where the masks leave a block in question, the kernel that decodes the
// block up to its first byte in question and the rest by the scalar rules
// (the WebAssembly one) relies on this: that byte is a 0x80 where a record
// starts, and below it the markers and record starts are the parse's.
TEST(BlockMasks, BelowTheFirstUnsettledByteTheMasksMatchTheParse) {
    std::size_t unsettled_blocks = 0;
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        test_random rng(seed);
        const stream_builder b = random_stream(rng, 1500);
        const std::vector<std::uint8_t>& s = b.stream();
        const parse p(b);
        for (std::size_t at = 0; at + 66 <= s.size(); ++at) {
            std::uint64_t carried;
            if (!p.carried_into(at, carried)) continue;
            const std::uint64_t bytes = byte_mask(s, at, 64);
            const auto after = static_cast<unsigned>(byte_mask(s, at + 64, 2));
            bool found;
            const std::uint64_t markers = block_record_markers(bytes, carried, after, found);
            const std::uint64_t unsettled = block_unsettled(bytes, carried, after, markers);
            ASSERT_EQ(found, unsettled == 0) << "block at byte " << at;
            if (found) continue;
            ++unsettled_blocks;
            const auto first = static_cast<std::size_t>(__builtin_ctzll(unsettled));
            SCOPED_TRACE(::testing::Message() << "block at byte " << at << ", carried " << carried
                                              << ", first unsettled byte " << first);
            ASSERT_EQ(s[at + first], 0x80);
            ASSERT_NE(p.length[at + first], 0) << "no record starts there";
            const std::uint64_t below = (std::uint64_t{1} << first) - 1;
            std::uint64_t starts = 0, parsed_markers = 0;
            for (std::size_t i = 0; i < first; ++i) {
                if (p.length[at + i] == 0) continue;
                starts |= std::uint64_t{1} << i;
                if (s[at + i] == 0x80) parsed_markers |= std::uint64_t{1} << i;
            }
            ASSERT_EQ(markers & below, parsed_markers);
            ASSERT_EQ(block_record_starts(markers, carried) & below, starts);
        }
    }
    EXPECT_GT(unsettled_blocks, 1000u);
}

// What a bright frame holds most, settled at every offset in a block of
// short records: medium records whose field's low byte is 0x80 (128, -128,
// 384: the commonest differences there) before other medium records; and
// what must not be, a field whose high byte is 0x80, which may be 00 80.
TEST(BlockMasks, SettlesMediumRecordsWithALowByteOf80) {
    const struct {
        const char* name;
        std::vector<std::int32_t> differences;  // each written shortest
        bool settles;
    } cases[] = {
        {"+128, +300", {128, 300}, true},
        {"-128, +384", {-128, 384}, true},
        {"+300, +128, -300", {300, 128, -300}, true},
        {"-128, 0, +128, +300", {-128, 0, 128, 300}, true},
        {"-32513 (80 FF 80)", {-32513}, false},
    };
    for (const auto& c : cases) {
        for (std::size_t offset = 0; offset + 3 * c.differences.size() <= 64; ++offset) {
            SCOPED_TRACE(::testing::Message() << c.name << " at byte " << offset);
            stream_builder b;
            for (std::size_t i = 0; i < offset; ++i) b.add_short(1);
            for (const std::int32_t d : c.differences) b.add_shortest(static_cast<std::uint32_t>(d));
            while (b.stream().size() < 80) b.add_short(-1);
            const parse p(b);
            bool found;
            ASSERT_TRUE(block_matches_parse(b, p, 0, found));
            ASSERT_EQ(found, c.settles);
        }
    }
}

// The records that start in each window, through it and before it, from
// random masks of record starts (up to 64 a block).
TEST(BlockMasks, RecordsByWindowMatchTheirCounts) {
    test_random rng(7);
    std::vector<std::uint64_t> masks{0, ~std::uint64_t{0}, 0x8000000000000001u};
    for (int i = 0; i < 2000; ++i) {
        masks.push_back(std::uint64_t{rng.next()} << 32 | rng.next());
        masks.push_back(masks.back() & (std::uint64_t{rng.next()} << 32 | rng.next()));
    }
    for (const std::uint64_t starts : masks) {
        SCOPED_TRACE(::testing::Message() << "starts " << std::bitset<64>(starts));
        const std::uint64_t in = records_in_windows(starts);
        const std::uint64_t through = records_through_windows(starts);
        unsigned before = 0;
        for (int w = 0; w < 8; ++w) {
            const auto count =
                static_cast<unsigned>(std::bitset<64>(starts >> (8 * w) & 0xFFu).count());
            ASSERT_EQ(in >> (8 * w) & 0xFFu, count) << "window " << w;
            ASSERT_EQ(records_before_window(through, w), before) << "window " << w;
            before += count;
            ASSERT_EQ(through >> (8 * w) & 0xFFu, before) << "window " << w;
        }
    }
}

}  // namespace
}  // namespace zelto::test
