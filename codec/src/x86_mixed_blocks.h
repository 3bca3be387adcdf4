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
// differences into int16 lanes. The windows' lanes are packed one after
// another, and summed onto the running value eight at a time, so that a
// group of sums yields eight values where a window holds five records of a
// bright frame. Nothing waits for the group before it but for the running
// value, one addition.
//
// A block with such a pair goes to the checked loop of x86_mixed_records.h,
// which steps record by record and hands long records to the scalar kernel.
//
// A kernel file defines ZELTO_KERNEL_ISA; its ops provide put_window (see
// x86_kernel_loops.h), which sums a group: 8 values written, 32 bytes; or, with
// decodes_whole_blocks, put_block, which takes the whole block at once and
// writes up to 64 values, 256 bytes. Both find a block's 0x80 bytes with
// block_markers.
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

// The differences of a window's records as int16 lanes. Short lanes hold a
// byte zero-extended, which x ^ 0x80 - 0x80 sign-extends; they are the
// lanes whose high gather byte is 0x80 (empty lanes too, which stay 0).
ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41)
__m128i window_differences(const std::uint8_t* window, unsigned markers) {
    const __m128i gather =
        _mm_load_si128(reinterpret_cast<const __m128i*>(mixed_block_gathers.by_markers[markers]));
    const __m128i lanes =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window)), gather);
    const __m128i sign = _mm_and_si128(_mm_srli_epi16(gather, 8), _mm_set1_epi16(0x80));
    return _mm_sub_epi16(_mm_xor_si128(lanes, sign), sign);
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

// Writes the records of the block at `in` at `out` and returns the last
// value in every lane, from the markers and record starts that
// decode_mixed_blocks finds (`edge`: the markers at the two bytes before
// the block).
template <class ops>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
typename ops::running_t put_block_by_windows(const std::uint8_t* in, std::uint8_t* out,
                                             std::uint64_t markers, std::uint64_t starts,
                                             unsigned edge, typename ops::running_t running) {
    // The windows' lanes, packed; each store writes eight lanes, of which
    // the ones past its window's records are overwritten by the next, and
    // eight zero lanes follow the last record, so that a last group that
    // holds fewer records sums them alone. Every lane a group reads is
    // written first.
    alignas(16) std::int16_t lanes[64 + 8];
    unsigned records = 0;
    // the markers at bytes -2 .. 7 of window 0
    unsigned window_markers = (static_cast<unsigned>(markers << 2) | edge) & 0x3FFu;
    for (int w = 0; w < 8; ++w) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + records),
                         window_differences(in + 8 * w, window_markers));
        records += static_cast<unsigned>(__builtin_popcountll((starts >> (8 * w)) & 0xFFu));
        if (w < 7) window_markers = static_cast<unsigned>(markers >> (8 * w + 6)) & 0x3FFu;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + records), _mm_setzero_si128());
    // The groups every block has, then the rest: a loop of a varying count
    // alone mispredicts its end more often (bright frames decoded 1.05-1.1x
    // as fast with these three taken out of it, on Zen 3).
    constexpr unsigned sure_lanes = 8 * ((fewest_block_records + 7) / 8);
    unsigned first = 0;
    for (; first < sure_lanes; first += 8) {
        running = ops::put_window(out + 4 * first, lanes_at(lanes + first), running);
    }
    for (; first < records; first += 8) {
        running = ops::put_window(out + 4 * first, lanes_at(lanes + first), running);
    }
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

// The 0x80 bytes of the block at `in`, and of the two bytes after it
// (bits 0 and 1 of `after`).
template <class ops>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
void block_bytes(const std::uint8_t* in, std::uint64_t& bytes, unsigned& after) {
    bytes = ops::block_markers(in);
    after = (ops::markers(in + block_read - ops::step) >> (64 - (block_read - ops::step))) & 3u;
}

// Decodes from a marker at c.in onwards until a block of 64 short records
// shows that the wide loop can take over again, or the margins run out;
// then finishes through the checked loop. Returns false when the stream
// ends inside a record; `c` then stands after the last whole one.
//
// The blocks lie 64 bytes apart whatever they hold, so that their loads
// and masks wait for nothing; what a block passes to the next is which of
// its last two bytes are markers. Each block's 0x80 bytes are found while
// the block before it is decoded: a block waits on a long chain from its
// bytes to its values, and with the loads and compares a block earlier,
// bright frames decoded 1.3x as fast on Zen 5 (1.1x with AVX-512BW).
template <class ops>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
bool decode_mixed_blocks(decode_cursor& c) {
    decode_cursor at = c;
    const std::uint8_t* in = at.in;
    std::uint8_t* out = at.out;
    typename ops::running_t running = ops::broadcast(at.running);
    // markers at bytes 62 and 63 of the block before (bits 0 and 1), and
    // the first bytes of this one that are their payload
    unsigned edge = 0;
    std::uint64_t carried = 0;
    // this block's 0x80 bytes and those of the two after it, found while
    // the block before was decoded
    std::uint64_t bytes = 0;
    unsigned after = 0;
    bool seen = false;
    while (at.in_end - in >= block_read && at.out_end - out >= block_write) {
        if (!seen) block_bytes<ops>(in, bytes, after);
        // the next block's, if the stream holds it
        seen = at.in_end - in >= 64 + block_read;
        std::uint64_t next_bytes = 0;
        unsigned next_after = 0;
        if (seen) block_bytes<ops>(in + 64, next_bytes, next_after);
        // A block of short records alone hands back to the wide loop, unless
        // the next one has markers and this loop takes whole blocks, which
        // decodes it faster than leaving and coming back.
        const bool next_marked = ops::decodes_whole_blocks && seen && next_bytes != 0;
        if ((bytes | carried) == 0 && !next_marked) break;
        bool found;
        const std::uint64_t markers = block_record_markers(bytes, carried, after, found);
        if (!found) {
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
            seen = seen && at.in == in + 64;
            bytes = next_bytes;
            after = next_after;
            in = at.in;
            out = at.out;
            running = ops::broadcast(at.running);
            edge = 0;
            carried = 0;
            continue;
        }
        const std::uint64_t starts = ~(markers << 1 | markers << 2 | carried);
        if constexpr (ops::decodes_whole_blocks) {
            running = ops::put_block(in, out, markers, starts, running);
        } else {
            running = put_block_by_windows<ops>(in, out, markers, starts, edge, running);
        }
        out += 4 * __builtin_popcountll(starts);
        in += 64;
        edge = static_cast<unsigned>(markers >> 62);
        carried = edge | edge >> 1;
        bytes = next_bytes;
        after = next_after;
    }
    at.in = in + __builtin_popcountll(carried);
    at.out = out;
    at.running = ops::first(running);
    const bool complete = decode_mixed_records(at, at.in_end);
    c = at;
    return complete;
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
#endif  // ZELTO_X86_MIXED_BLOCKS_H
