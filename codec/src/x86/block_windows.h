// The strategies of the block loop (mixed_blocks.h) for a 64-byte
// block whose record starts are known (block_masks.h): each eight-byte
// window of the block is gathered on its own, a table indexed by the
// markers at the window's bytes and the two before it gathering its
// records' differences into int16 lanes. Then either each window's values
// are summed and written from its registers, eight stored where it holds
// five records of a bright frame (block_way::windows, AVX2); or the
// windows' lanes are packed one after another and summed onto the running
// value eight at a time (block_way::packed, AVX-512BW, whose dot products
// keep the one shuffle port of Intel cores free). Nothing waits for the
// window or group before it but for the running value, one addition.
//
// Packed, a block's lanes are summed after the next block's are gathered.
// A group loads lanes that two or three overlapping stores wrote, which
// no store can forward, so the load waits until they reach the cache:
// straight after the gathering, that held up everything behind it.
#ifndef ZELTO_X86_BLOCK_WINDOWS_H
#define ZELTO_X86_BLOCK_WINDOWS_H

#ifndef ZELTO_KERNEL_ISA
#error "define ZELTO_KERNEL_ISA, the kernel's instruction set, before including this"
#endif

#include "target.h"

#if ZELTO_X86
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "../block_masks.h"
#include "../block_window_gathers.h"

namespace zelto::detail {

// Internal linkage, like the other tables: one copy per kernel file.
constexpr block_window_gathers mixed_block_gathers = make_block_window_gathers();

// Constants the block loop reads from memory, in the instructions that use
// them: the loop has no register to spare, and GCC, which sees their
// values, otherwise rebuilds each of them in three instructions a block (a
// move, a transfer and a broadcast). That matters where the front end
// bounds the loop, as Cascade Lake's, which takes four instructions a
// cycle, does.
struct block_constants {
    alignas(32) std::uint16_t short_lane_signs[16];  // 0x80 in every int16 lane
    alignas(32) std::uint16_t ones[16];
};
alignas(32) inline constexpr block_constants mixed_block_constants = {
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};

// The 32 bytes at p, loaded through a pointer the compiler cannot see
// through, so that it loads them instead of rebuilding them.
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i in_memory(const void* p) {
    asm("" : "+r"(p));
    return _mm256_load_si256(static_cast<const __m256i*>(p));
}

// The differences of the records of two windows as int16 lanes, from the
// sixteen bytes at `low` and those at `low + 16`, gathered by the table
// entries at byte offsets `low_entry` and `high_entry`. Short lanes hold a
// byte zero-extended, which x ^ 0x80 - 0x80 sign-extends; they are the
// lanes whose high gather byte is 0x80 (empty lanes too, which stay 0).
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2)
__m256i window_pair_differences(const std::uint8_t* low, unsigned low_entry, unsigned high_entry) {
    const auto* table = reinterpret_cast<const std::uint8_t*>(mixed_block_gathers.by_markers);
    const __m256i gather = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table + low_entry))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(table + high_entry)), 1);
    const __m256i lanes =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(low)), gather);
    const __m256i sign = _mm256_and_si256(
        _mm256_srli_epi16(gather, 8),
        in_memory(mixed_block_constants.short_lane_signs));
    return _mm256_sub_epi16(_mm256_xor_si256(lanes, sign), sign);
}

ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) __m128i lanes_at(const std::int16_t* lanes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
}

// The int16 differences of the block at `in`, two windows a vector: w in
// the low half and w + 2 in the high one, in pairs[w] for w = 0, 1, 4, 5;
// from the markers and record starts that decode_mixed_blocks finds
// (`edge`: the markers at the two bytes before the block). Two windows
// share a load and a 32-byte shuffle: half the loads and shuffles of one a
// window.
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2)
void block_differences(const std::uint8_t* in, std::uint64_t markers, unsigned edge,
                       __m256i (&pairs)[6]) {
    const std::uint64_t scaled = markers << 6 | edge << 4;
    for (int w : {0, 1, 4, 5}) {
        pairs[w] = window_pair_differences(in + 8 * w, window_entry(markers, scaled, w),
                                           window_entry(markers, scaled, w + 2));
    }
}

// Writes the values of the block at `in` at `out` onto `running`, window
// by window straight from the registers; returns the last in every lane.
// In each window's vector the sums of its pairs of differences, summed in
// turn, are its odd values, and each even one is the odd one after it less
// that one's difference. Each store writes eight values, of which the ones
// past its window's records are overwritten by the next. Packing the
// windows' lanes into groups of eight first (gather_block) takes seven
// more stores a block, and stores are what the block loop has least of.
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2)
__m256i put_block_by_windows(const std::uint8_t* in, std::uint8_t* out, std::uint64_t markers,
                             std::uint64_t starts, unsigned edge, __m256i running) {
    __m256i pairs[6];
    block_differences(in, markers, edge, pairs);
    // Each pair's window totals, [t_w | t_w+2]: the last lane of each half
    // of its odd sums.
    __m256i odd[6], totals[6];
    for (int w : {0, 1, 4, 5}) {
        odd[w] = _mm256_madd_epi16(pairs[w], in_memory(mixed_block_constants.ones));
        odd[w] = _mm256_add_epi32(odd[w], _mm256_slli_si256(odd[w], 4));
        odd[w] = _mm256_add_epi32(odd[w], _mm256_slli_si256(odd[w], 8));
        totals[w] = _mm256_shuffle_epi32(odd[w], 0xFF);
    }
    // The running value before each window, two windows a vector as the
    // pairs hold them, [R_w | R_w+2], from the totals' sums by pairs of
    // windows; the block's last is the next one's running value. It is
    // added to the odd sums, and the even values take it from them: no
    // addition of its own a window, and no lane-crossing permute (`vpermd`)
    // of each window's last value on the chain to the next window.
    __m256i before[6];
    const __m256i first_pairs = _mm256_add_epi32(totals[0], totals[1]);    // [t0+t1 | t2+t3]
    const __m256i second_pairs = _mm256_add_epi32(totals[4], totals[5]);   // [t4+t5 | t6+t7]
    before[0] = _mm256_add_epi32(running, _mm256_permute2x128_si256(first_pairs, first_pairs, 0x08));
    before[1] = _mm256_add_epi32(before[0], totals[0]);
    const __m256i middle = _mm256_add_epi32(
        _mm256_add_epi32(running, first_pairs), _mm256_permute2x128_si256(first_pairs, first_pairs, 0x01));
    before[4] = _mm256_add_epi32(middle, _mm256_permute2x128_si256(second_pairs, second_pairs, 0x08));
    before[5] = _mm256_add_epi32(before[4], totals[4]);
    running = _mm256_add_epi32(_mm256_add_epi32(middle, second_pairs),
                               _mm256_permute2x128_si256(second_pairs, second_pairs, 0x01));
    __m256i values[8];
    for (int w : {0, 1, 4, 5}) {
        const __m256i odd_values = _mm256_add_epi32(odd[w], before[w]);
        // each odd value's difference is the high half of its int16 pair
        const __m256i even = _mm256_sub_epi32(odd_values, _mm256_srai_epi32(pairs[w], 16));
        const __m256i low = _mm256_unpacklo_epi32(even, odd_values);   // values 0-3 of both
        const __m256i high = _mm256_unpackhi_epi32(even, odd_values);  // values 4-7
        // An insert of a half where one does: Zen 3 finishes it in a cycle,
        // a permute of halves in three.
        values[w] = _mm256_inserti128_si256(low, _mm256_castsi256_si128(high), 1);
        values[w + 2] = _mm256_permute2x128_si256(low, high, 0x31);
    }
    // Byte w - 1: the bytes of output before window w, at most 4 x 56.
    // They are read two at a time from the bottom, where x86 names both
    // bytes: the register is kept where they have names (Q) and shifted in
    // place, which GCC otherwise copies and shifts for each byte: thirteen
    // instructions for the seven offsets, where a shift, a multiply by 4
    // and a mask each take 21.
    std::uint64_t offsets = records_in_windows(starts) * 0x0404040404040404u;
    asm("" : "+Q"(offsets));
    for (int w = 0; w < 8; ++w) {
        unsigned offset = 0;
        if (w % 2 == 1) {
            offset = static_cast<std::uint8_t>(offsets);
        } else if (w > 0) {
            offset = static_cast<std::uint8_t>(offsets >> 8);
            offsets >>= 16;
            asm("" : "+Q"(offsets));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + offset), values[w]);
    }
    return running;
}

// Gathers the differences of the block at `in` into `lanes`, packed, with
// eight zero lanes after them (see block_differences); returns how many
// there are. Each store writes eight lanes, of which the ones past its
// window's records are overwritten by the next; the zero lanes let a last
// group that holds fewer records sum them alone. Every lane a group reads
// is written first.
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2)
unsigned gather_block(const std::uint8_t* in, std::int16_t* lanes, std::uint64_t markers,
                      std::uint64_t starts, unsigned edge) {
    __m256i pairs[6];
    block_differences(in, markers, edge, pairs);
    const std::uint64_t through = records_through_windows(starts);
    for (int w = 0; w < 8; ++w) {
        const __m256i pair = pairs[(w & 4) | (w & 1)];
        const __m128i window =
            (w & 2) ? _mm256_extracti128_si256(pair, 1) : _mm256_castsi256_si128(pair);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + records_before_window(through, w)),
                         window);
    }
    const auto records = static_cast<unsigned>(through >> 56);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + records), _mm_setzero_si128());
    return records;
}

// A block whose lanes are gathered and whose values are not written yet.
struct gathered_block {
    const std::int16_t* lanes = nullptr;
    std::uint8_t* out = nullptr;
    unsigned records = 0;  // none: no block
};

// Writes the values of `block`, if there is one, onto `running`, eight at
// a time by ops::put_window, and returns the last one in every lane. The
// groups every block has come first, then the rest: a loop of a varying
// count alone mispredicts its end more often.
template <class ops>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
typename ops::running_t put_gathered(gathered_block& block, typename ops::running_t running) {
    if (block.records == 0) return running;
    constexpr unsigned sure_lanes = 8 * ((fewest_block_records + 7) / 8);
    unsigned first = 0;
    for (; first < sure_lanes; first += 8) {
        running = ops::put_window(block.out + 4 * first, lanes_at(block.lanes + first), running);
    }
    for (; first < block.records; first += 8) {
        running = ops::put_window(block.out + 4 * first, lanes_at(block.lanes + first), running);
    }
    block.records = 0;
    return running;
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
#endif  // ZELTO_X86_BLOCK_WINDOWS_H
