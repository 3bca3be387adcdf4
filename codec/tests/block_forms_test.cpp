// Encoding runs of blocks of sixteen values in each form, in the orders that
// move the vector encoders between blocks of short records alone and
// stretches written as blocks with medium records: runs of every length up
// to past the longest either way counts, long records inside a stretch, and
// a dense random mix, and an input large enough for the loop of inputs
// out of the caches. Each array is encoded whole and, with every kernel,
// into areas too small for it.
#include <gtest/gtest.h>

#include <string>

#include "codec_calls.h"
#include "every_kernel.h"
#include "stream_builder.h"
#include "test_values.h"

namespace zelto::test {
namespace {

class BlockForms : public KernelTest {};

// `lead` short values, then a block of sixteen for each letter of `forms`:
// s, all short; m, one to three medium among short ones; l, a long one
// among those.
std::vector<std::int32_t> block_form_values(const std::string& forms, std::size_t lead,
                                            std::uint32_t seed) {
    test_random rng(seed);
    std::vector<std::int32_t> diffs;
    for (std::size_t i = 0; i < lead; ++i) diffs.push_back(short_difference(rng));
    for (const char form : forms) {
        const std::size_t start = diffs.size();
        for (int i = 0; i < 16; ++i) diffs.push_back(short_difference(rng));
        if (form == 's') continue;
        for (std::uint32_t n = 1 + rng.below(3); n != 0; --n) {
            diffs[start + rng.below(16)] = medium_difference(rng);
        }
        if (form == 'l') diffs[start + rng.below(16)] = long_difference(rng);
    }
    return values_from_differences(diffs);
}

// `blocks` forms at random: one in `long_one_in` l, half the rest m.
std::string random_forms(int blocks, std::uint32_t long_one_in, std::uint32_t seed) {
    test_random rng(seed);
    std::string forms;
    for (int i = 0; i < blocks; ++i) {
        forms += rng.below(long_one_in) == 0 ? 'l' : rng.below(2) == 0 ? 'm' : 's';
    }
    return forms;
}

std::vector<std::string> form_sequences() {
    std::vector<std::string> all;
    for (std::size_t run = 1; run <= 40; ++run) {
        const std::string shorts(run, 's');
        // runs after a stretch that starts the call, and after a long run
        all.push_back("m" + shorts + "m" + shorts + "mm");
        all.push_back(std::string(40, 's') + "m" + shorts + "m" + shorts + "m" +
                      std::string(20, 's'));
    }
    for (const char* forms : {"mlm", "sslss", "mllllllm", "msmlsm", "lllslll", "mmlmmlmm", "l"}) {
        all.push_back(forms);
        all.push_back(std::string(20, 's') + forms + std::string(20, 'm'));
    }
    all.push_back(random_forms(3000, 50, 77));
    return all;
}

TEST_P(BlockForms, EveryOrderEncodesAsTheShortestStream) {
    std::uint32_t seed = 0;
    for (const std::string& forms : form_sequences()) {
        for (const std::size_t lead : {std::size_t{0}, std::size_t{7}}) {
            SCOPED_TRACE(::testing::Message() << lead << " values, then blocks " << forms);
            const stream_builder full = shortest_stream(block_form_values(forms, lead, ++seed));
            encoded e;
            ASSERT_TRUE(encode(k(), full.values(), e));
            ASSERT_EQ(e.r.code, status::ok);
            ASSERT_TRUE(same_elements(e.stream, full.stream()));
        }
    }
}

// The bounds stop a stretch short where the room runs out, and the one after
// it goes on in the form the last one ended in.
TEST_P(BlockForms, TooSmallAreasStopAfterTheRecordsThatFit) {
    std::uint32_t seed = 1000;
    for (const std::string& forms : form_sequences()) {
        const stream_builder full = shortest_stream(block_form_values(forms, 3, ++seed));
        const std::size_t size = full.stream().size();
        for (const std::size_t capacity : {size - 1, size - 20, size / 2, size / 3}) {
            SCOPED_TRACE(::testing::Message() << "blocks " << forms << ", capacity " << capacity);
            encoded e;
            ASSERT_TRUE(encode(k(), full.values(), capacity, e));
            const std::size_t fit = full.complete_records(capacity);
            ASSERT_EQ(e.r.code, status::output_too_small);
            ASSERT_EQ(e.r.values, fit);
            ASSERT_TRUE(same_elements(e.stream, first_elements(full.stream(), e.r.bytes)));
        }
    }
}

// An input of a MiB or more is encoded by a loop that asks for lines ahead,
// up to a stretch before its end, then by the loop for inputs in cache: cut
// on either side of that change and at the end.
TEST_P(BlockForms, LargeInputsWholeAndCutNearTheEnd) {
    const std::string forms = random_forms(20000, 40, 88);
    for (const std::size_t lead : {std::size_t{0}, std::size_t{5}}) {
        const stream_builder full = shortest_stream(block_form_values(forms, lead, 99));
        const std::size_t n = full.values().size();
        ASSERT_GE(4 * n, std::size_t{1} << 20);
        std::vector<std::size_t> capacities{full.stream().size(), full.stream().size() - 1};
        for (std::size_t from_end = 1000; from_end <= 3000; from_end += 250) {
            capacities.push_back(full.end_of(n - from_end) + from_end % 3);
        }
        for (const std::size_t capacity : capacities) {
            SCOPED_TRACE(::testing::Message() << lead << " values first, capacity " << capacity);
            encoded e;
            ASSERT_TRUE(encode(k(), full.values(), capacity, e));
            const std::size_t fit = full.complete_records(capacity);
            ASSERT_EQ(e.r.code, fit == n ? status::ok : status::output_too_small);
            ASSERT_EQ(e.r.values, fit);
            ASSERT_TRUE(same_elements(e.stream, first_elements(full.stream(), e.r.bytes)));
        }
    }
}

ZELTO_TEST_EVERY_KERNEL(BlockForms);

}  // namespace
}  // namespace zelto::test
