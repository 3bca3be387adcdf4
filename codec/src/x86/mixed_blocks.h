// Decoding 64 stream bytes at a time where short and medium records mix:
// the block loop. Each block's records are settled from its masks
// (block_masks.h) and decoded the way the kernel's ops name
// (`blocks`, block_way.h): window by window or packed
// (block_windows.h), or the whole block in one call of ops::put_block,
// which writes up to 64 values, 256 bytes. All find a block's 0x80 bytes
// with ops::block_markers.
//
// A block with a 0x80 that its masks leave unsettled goes to the checked
// loop of mixed_records.h, which steps record by record and hands long
// records to the scalar kernel.
//
// A kernel file defines ZELTO_KERNEL_ISA before including this.
#ifndef ZELTO_X86_MIXED_BLOCKS_H
#define ZELTO_X86_MIXED_BLOCKS_H

#ifndef ZELTO_KERNEL_ISA
#error "define ZELTO_KERNEL_ISA, the kernel's instruction set, before including this"
#endif

#include "target.h"

#if ZELTO_X86
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "../block_bounds.h"
#include "../kernels.h"
#include "mixed_records.h"
#include "stores.h"
// After the checked loop: GCC's code for the kernels moves with the order
// in which it meets their functions. Keep this order, or compare the
// kernels' code (tools/compare-code.sh) and time them again.
#include "../block_masks.h"
#include "block_way.h"
#include "block_windows.h"

namespace zelto::detail {

// A `far_output`, as large as one that would be streamed, lies out of the
// caches, and each plain store waits for its line to be read: each block
// then asks for the lines this far past its start, three of them, about as
// many as a bright or moderate block writes, none past the output. An
// output that the L3 holds gains nothing by it, so smaller ones are not
// prefetched.
inline constexpr std::ptrdiff_t output_prefetch_distance = 4096;
inline constexpr std::ptrdiff_t output_prefetch_lines = 3;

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
// bytes to its values, and the loads and compares a block earlier take
// their part off it.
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
    // next block. The last block or so of a stream, which the next block's
    // bytes do not follow, goes to the checked loop.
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
        constexpr bool shorts_stay = ops::blocks != block_way::packed;
        const bool next_marked = shorts_stay && next_bytes != 0;
        if ((bytes | carried) == 0) {
            if (!next_marked) {
                running = put_gathered<ops>(before, running);
                break;
            }
            if constexpr (ops::blocks == block_way::windows) {
                // By the wide loop's steps, without leaving: in moderate
                // frames about one block in eight holds no marker.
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
        const std::uint64_t starts = block_record_starts(markers, carried);
        if (out < prefetch_end) {
            const auto* ahead = reinterpret_cast<const char*>(out + output_prefetch_distance);
            for (std::ptrdiff_t line = 0; line < output_prefetch_lines; ++line) {
                _mm_prefetch(ahead + line_size * line, _MM_HINT_T0);
            }
        }
        if constexpr (ops::blocks == block_way::whole) {
            running = ops::put_block(in, out, markers, starts, running);
            out += 4 * __builtin_popcountll(starts);
        } else if constexpr (ops::blocks == block_way::windows) {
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
        edge = block_edge(markers);
        carried = carried_payload(edge);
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
