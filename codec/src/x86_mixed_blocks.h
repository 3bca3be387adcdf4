// Decoding 64 stream bytes at a time where short and medium records mix.
//
// A block starts at a record. Where no 0x80 byte lies in the two bytes
// after another one (nor in the two bytes past the block after one near its
// end), every 0x80 opens a medium record: a marker in a payload, and the
// 00 80 field of a long record, both show as such a pair. Then the record
// starts are all the bytes that no marker's payload covers, known for the
// whole block at once from its 64-bit marker mask, and each eight-byte
// window of the block is gathered on its own: a table indexed by the
// markers at the window's bytes and the two before it gathers its records'
// differences into int16 lanes. Then either each window's values are
// summed and written from its registers, eight stored where it holds five
// records of a bright frame (AVX2); or the windows' lanes are packed one
// after another and summed onto the running value eight at a time
// (AVX-512BW, whose dot products keep the one shuffle port of Intel cores
// free). Nothing waits for the window or group before it but for the
// running value, one addition.
//
// Packed, a block's lanes are summed after the next block's are gathered.
// A group loads lanes that two or three overlapping stores wrote, which
// no store can forward, so the load waits until they reach the cache:
// straight after the gathering, that held up everything behind it.
//
// A block with such a pair goes to the checked loop of x86_mixed_records.h,
// which steps record by record and hands long records to the scalar kernel.
//
// A kernel file defines ZELTO_KERNEL_ISA; its ops say which way it takes
// (writes_by_windows, see x86_kernel_loops.h) and provide put_window, which
// sums a group: 8 values written, 32 bytes; or, with decodes_whole_blocks,
// put_block, which takes the whole block at once and writes up to 64
// values, 256 bytes. All find a block's 0x80 bytes with block_markers.
#ifndef ZELTO_X86_MIXED_BLOCKS_H
#define ZELTO_X86_MIXED_BLOCKS_H

#ifndef ZELTO_KERNEL_ISA
#error "define ZELTO_KERNEL_ISA, the kernel's instruction set, before including this"
#endif

#include "x86_target.h"

#if ZELTO_X86
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels.h"
#include "x86_mixed_records.h"
#include "x86_stores.h"

namespace zelto::detail {

struct block_window_gathers {
    // Indexed by the markers at window bytes -2 .. 7 (bit 0: byte -2). A
    // marker at -1 or -2 makes the window's first two or one bytes payload.
    // int16 lane j gets the bytes gather[2j], gather[2j+1] of the window's
    // sixteen: a short record's byte and a zero (0x80), or a medium record's
    // payload; lanes past the window's records get zeros, so a prefix sum's
    // last lane is the window's total.
    alignas(16) std::uint8_t by_markers[1024][16];
};

constexpr block_window_gathers make_block_window_gathers() {
    block_window_gathers t{};
    for (unsigned markers = 0; markers < 1024; ++markers) {
        std::uint8_t* g = t.by_markers[markers];
        unsigned pos = (markers & 2u) ? 2 : (markers & 1u) ? 1 : 0;
        unsigned j = 0;
        for (; pos < 8; ++j) {
            if ((markers >> (pos + 2)) & 1u) {
                g[2 * j] = static_cast<std::uint8_t>(pos + 1);
                g[2 * j + 1] = static_cast<std::uint8_t>(pos + 2);
                pos += 3;
            } else {
                g[2 * j] = static_cast<std::uint8_t>(pos);
                g[2 * j + 1] = 0x80;
                pos += 1;
            }
        }
        for (; j < 8; ++j) g[2 * j] = g[2 * j + 1] = 0x80;
    }
    return t;
}

// Internal linkage, like the other tables: one copy per kernel file.
constexpr block_window_gathers mixed_block_gathers = make_block_window_gathers();

// Constants the block loop reads from memory, in the instructions that use
// them: the loop has no register to spare, and GCC, which sees their
// values, otherwise rebuilt each of them in three instructions a block (a
// move, a transfer and a broadcast). Five instructions fewer a block (of
// about 190) ran as fast on Zen 3 (0.99-1.01x by turns), where the loop is
// not bound by its front end; Cascade Lake's, which takes four a cycle,
// bounds it there.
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

// x rotated right: one instruction with BMI2, where a shift that keeps x
// takes two.
constexpr std::uint64_t rotated_right(std::uint64_t x, int bits) {
    return bits == 0 ? x : x >> bits | x << (64 - bits);
}

// Bytes a fast block reads: its 64 and the rest of its last window's load.
inline constexpr std::ptrdiff_t block_read = 72;
// Bytes of output it may store: a group's 32 from up to 56 values in.
inline constexpr std::ptrdiff_t block_write = 256;
// Records that start in a block at least: its first two bytes may be the
// payload of a record before it, and no record takes more than three.
inline constexpr unsigned fewest_block_records = 21;

ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) __m128i lanes_at(const std::int16_t* lanes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
}

// Byte offset of window w's entry in mixed_block_gathers: its index, the
// markers at its bytes -2 .. 7, times 16, the entry's size. For w < 7
// that is bits 8w + 4 .. 8w + 13 of markers << 6 | edge << 4 (`scaled`).
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2)
unsigned window_entry(std::uint64_t markers, std::uint64_t scaled, int w) {
    if (w == 7) return static_cast<unsigned>(markers >> 50) & 0x3FF0u;
    return static_cast<unsigned>(rotated_right(scaled, 8 * w)) & 0x3FF0u;
}

// Byte w of the result: the records that start in window w of a block.
constexpr std::uint64_t records_in_windows(std::uint64_t starts) {
    std::uint64_t counts = starts - ((starts >> 1) & 0x5555555555555555u);
    counts = (counts & 0x3333333333333333u) + ((counts >> 2) & 0x3333333333333333u);
    return (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
}

// Byte w of the result: the records that start in windows 0 .. w of a
// block. Byte counts summed by a multiply: a popcount and an addition a
// window were a sixth of the block's instructions.
constexpr std::uint64_t records_through_windows(std::uint64_t starts) {
    return records_in_windows(starts) * 0x0101010101010101u;
}

// The records that start before window w, from records_through_windows.
constexpr unsigned records_before_window(std::uint64_t through, int w) {
    return w == 0 ? 0 : static_cast<std::uint8_t>(rotated_right(through, 8 * (w - 1)));
}

// The int16 differences of the block at `in`, two windows a vector: w in
// the low half and w + 2 in the high one, in pairs[w] for w = 0, 1, 4, 5;
// from the markers and record starts that decode_mixed_blocks finds
// (`edge`: the markers at the two bytes before the block). Windows sharing
// a load and a shuffle decoded bright frames 1.03-1.09x as fast on Zen 3
// as with a 16-byte shuffle each.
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
// past its window's records are overwritten by the next.
//
// On Zen 3 this decoded moderate frames 1.11-1.14x as fast as packing the
// windows' lanes into groups of eight first (the way below), which cost
// seven more stores a block on a host whose stores take about two cycles,
// and bright ones 1.01x; the packed groups summed sixteen at a time by the
// same steps had been 1.04-1.14x as fast as eight by dot products.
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
    // added to the odd sums, and the even values take it from them. On Zen
    // 3, by turns, bright frames decoded 1.03-1.05x as fast as when each
    // window's values took it by an addition of their own, and the next
    // window's running value added the window's last value broadcast by a
    // lane-crossing permute (`vpermd`) a window.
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
        // An insert of a half where one does, which Zen 3 finishes in a
        // cycle by its instruction tables, a permute of halves in three: by
        // turns, bright frames decoded 1.01-1.03x and moderate ones
        // 0.99-1.03x as fast in cache as with two permutes, as fast from
        // memory.
        values[w] = _mm256_inserti128_si256(low, _mm256_castsi256_si128(high), 1);
        values[w + 2] = _mm256_permute2x128_si256(low, high, 0x31);
    }
    // Byte w - 1: the bytes of output before window w, at most 4 x 56.
    // They are read two at a time from the bottom, where x86 names both
    // bytes: the register is kept where they have names (Q) and shifted in
    // place, which GCC otherwise copies and shifts for each byte. Thirteen
    // instructions for the seven offsets, where a shift, a multiply by 4
    // and a mask each took 21. With the blocks counted down as well, bright
    // frames decoded 1.08x as fast on Zen 3 as before either change, where
    // the count alone gained 1.06x (by turns).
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
// count alone mispredicts its end more often (bright frames decoded
// 1.05-1.1x as fast with these three taken out of it, on Zen 3).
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

// Which 0x80 bytes of a block open records, from the mask of them all
// (`bytes`, bit i for byte i), that of the block's first bytes that are
// the payload of a record before it (`carried`), and that of the 0x80
// bytes among the two bytes after the block (`after`, bits 0 and 1); with
// `found` false where it takes more than the two rounds below, or where a
// long record may start. A 0x80 with none within the two bytes before it
// opens a record: only a marker there could make it payload. Those
// records' payloads are then known, and their 0x80 bytes drop out of the
// question; the second round settles what is left, or gives up. One round
// would give up on a medium record whose low byte is 0x80 (a difference of
// 128, -128 or 384, the commonest of bright frames) before another medium
// one.
ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41)
std::uint64_t block_record_markers(std::uint64_t bytes, std::uint64_t carried, unsigned after,
                                   bool& found) {
    const auto behind_one = [](std::uint64_t m) { return m & (m << 1 | m << 2); };
    const std::uint64_t own = bytes & ~carried;
    // Both rounds always, without a branch that the next block would wait
    // for: where the first settles everything, the second finds the same.
    const std::uint64_t first = own & ~behind_one(own);
    const std::uint64_t undecided = own & ~(first << 1 | first << 2);
    const std::uint64_t markers = undecided & ~behind_one(undecided);
    const std::uint64_t payload = markers << 1 | markers << 2;
    // Every 0x80 payload, and no marker whose field may be 00 80.
    found = ((own & ~markers & ~payload) | (markers & bytes >> 2) |
             (static_cast<unsigned>(markers >> 62) & after)) == 0;
    return markers;
}

// A `far_output`, as large as one that would be streamed, lies out of the
// caches, and each plain store waits for its line to be read: each block
// then asks for the lines this far past its start, three of them, about as
// many as a bright or moderate block writes, none past the output. On Zen
// 3 such frames of 24.9 MB decoded 1.03-1.10x as fast (by turns), with
// the lines 2-8 KB ahead; outputs of 1-10 MB, which the L3 holds, as fast
// as without.
inline constexpr std::ptrdiff_t output_prefetch_distance = 4096;
inline constexpr std::ptrdiff_t output_prefetch_lines = 3;

// How many blocks from `in` and `out` on have their own bytes and the next
// block's in the stream, and room for their largest writes.
constexpr std::ptrdiff_t blocks_that_fit(const decode_cursor& c, const std::uint8_t* in,
                                         const std::uint8_t* out) {
    const std::ptrdiff_t by_stream = (c.in_end - in - block_read) / 64;
    const std::ptrdiff_t by_output = (c.out_end - out) / block_write;
    return by_stream < by_output ? by_stream : by_output;
}

// Decodes from a marker at c.in onwards until a block of 64 short records
// shows that the wide loop can take over again, or the margins run out;
// then finishes through the checked loop. Returns false when the stream
// ends inside a record; `c` then stands after the last whole one.
// `far_output` says whether the call's whole output is far (see above):
// what is left of it when the wide loop hands over does not tell.
//
// The blocks lie 64 bytes apart whatever they hold, so that their loads
// and masks wait for nothing; what a block passes to the next is which of
// its last two bytes are markers. Each block's 0x80 bytes are found while
// the block before it is decoded: a block waits on a long chain from its
// bytes to its values, and with the loads and compares a block earlier,
// bright frames decoded 1.3x as fast on Zen 5 (1.1x with AVX-512BW).
template <class ops>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
bool decode_mixed_blocks(decode_cursor& c, bool far_output) {
    decode_cursor at = c;
    const std::uint8_t* in = at.in;
    std::uint8_t* out = at.out;
    typename ops::running_t running = ops::broadcast(at.running);
    // markers at bytes 62 and 63 of the block before (bits 0 and 1), and
    // the first bytes of this one that are their payload
    unsigned edge = 0;
    std::uint64_t carried = 0;
    // the lanes of this block and of the one before it, by turns
    alignas(16) std::int16_t lanes[2][64 + 8];
    gathered_block before;
    // prefetched while `out` lies before this: lines of the output only
    constexpr auto line_size = static_cast<std::ptrdiff_t>(cache_line);
    const std::ptrdiff_t prefetched = output_prefetch_distance + line_size * output_prefetch_lines;
    const std::uint8_t* const prefetch_end =
        far_output && at.out_end - at.out >= prefetched ? at.out_end - prefetched : at.out;
    // Blocks counted down, the bounds asked again when the count runs out,
    // so that a block tests neither bound nor whether the stream holds the
    // next block: on Zen 3, by turns, bright frames decoded 1.06x and
    // moderate ones 1.09x as fast as with the three tests in every block.
    // The last block or so of a stream, which the next block's bytes do
    // not follow, goes to the checked loop.
    std::ptrdiff_t blocks = blocks_that_fit(at, in, out);
    // this block's 0x80 bytes, found while the block before was decoded
    std::uint64_t bytes = blocks > 0 ? ops::block_markers(in) : 0;
    while (blocks > 0) {
        const std::uint64_t next_bytes = ops::block_markers(in + 64);
        // the next block's first two are those among the two after this one
        const auto after = static_cast<unsigned>(next_bytes) & 3u;
        // A block of short records alone hands back to the wide loop, unless
        // the next one has markers and this loop takes whole blocks, or
        // windows from registers: then it decodes the block faster than
        // leaving and coming back.
        const bool next_marked = (ops::decodes_whole_blocks || ops::writes_by_windows) && next_bytes != 0;
        if ((bytes | carried) == 0) {
            if (!next_marked) {
                running = put_gathered<ops>(before, running);
                break;
            }
            if constexpr (ops::writes_by_windows) {
                // By the wide loop's steps: on Zen 3 moderate frames, where
                // one block in eight holds no marker, decoded 1.10-1.15x as
                // fast as by leaving for them, the other frames as fast.
                running = ops::template put_shorts<false>(in, out, running);
                running = ops::template put_shorts<false>(in + ops::step, out + 4 * ops::step, running);
                in += 64;
                out += 4 * 64;
                bytes = next_bytes;
                if (--blocks == 0) blocks = blocks_that_fit(at, in, out);
                continue;
            }
        }
        bool found;
        const std::uint64_t markers = block_record_markers(bytes, carried, after, found);
        if (!found) {
            running = put_gathered<ops>(before, running);
            // One checked stretch of about a block, then blocks again from
            // where it stopped; unless it stopped early at a run of short
            // records, which the wide loop takes.
            at.in = in + __builtin_popcountll(carried);
            at.out = out;
            at.running = ops::first(running);
            if (!decode_mixed_records(at, in + 64)) {
                c = at;
                return false;
            }
            if (at.in < in + 64) break;
            const bool next_block = at.in == in + 64;
            in = at.in;
            out = at.out;
            running = ops::broadcast(at.running);
            edge = 0;
            carried = 0;
            blocks = blocks_that_fit(at, in, out);
            if (blocks > 0) bytes = next_block ? next_bytes : ops::block_markers(in);
            continue;
        }
        const std::uint64_t starts = ~(markers << 1 | markers << 2 | carried);
        if (out < prefetch_end) {
            const auto* ahead = reinterpret_cast<const char*>(out + output_prefetch_distance);
            for (std::ptrdiff_t line = 0; line < output_prefetch_lines; ++line) {
                _mm_prefetch(ahead + line_size * line, _MM_HINT_T0);
            }
        }
        if constexpr (ops::decodes_whole_blocks) {
            running = ops::put_block(in, out, markers, starts, running);
            out += 4 * __builtin_popcountll(starts);
        } else if constexpr (ops::writes_by_windows) {
            running = put_block_by_windows(in, out, markers, starts, edge, running);
            out += 4 * __builtin_popcountll(starts);
        } else {
            std::int16_t* const gathering = before.lanes == lanes[0] ? lanes[1] : lanes[0];
            const unsigned records = gather_block(in, gathering, markers, starts, edge);
            running = put_gathered<ops>(before, running);
            before = {gathering, out, records};
            out += 4 * records;
        }
        in += 64;
        edge = static_cast<unsigned>(markers >> 62);
        carried = edge | edge >> 1;
        bytes = next_bytes;
        if (--blocks == 0) blocks = blocks_that_fit(at, in, out);
    }
    running = put_gathered<ops>(before, running);
    at.in = in + __builtin_popcountll(carried);
    at.out = out;
    at.running = ops::first(running);
    const bool complete = decode_mixed_records(at, at.in_end);
    c = at;
    return complete;
}

// The same as a function of its own, for kernels whose ops ask for it
// (decodes_blocks_apart).
template <class ops>
__attribute__((target(ZELTO_KERNEL_ISA), noinline))
bool decode_mixed_blocks_apart(decode_cursor& c, bool far_output) {
    return decode_mixed_blocks<ops>(c, far_output);
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
#endif  // ZELTO_X86_MIXED_BLOCKS_H
