// The decoding and encoding loops every vector kernel runs, written once
// over an `ops` type that holds one instruction set's steps. A kernel file
// defines ZELTO_KERNEL_ISA (its target string) and then includes this, so
// that the loops are compiled for that instruction set alone.
//
// What `ops` provides:
//   decoding, `step` stream bytes taken as short records a step:
//     running_t              the running value in every lane
//     broadcast(u32) / first(running_t)
//     markers(in)            bit i set where in[i] is 0x80, for i < step
//     put_shorts<streaming>(in, out, r)
//                            writes `step` values, the bytes at in added to
//                            r in turn, and returns the last one in every
//                            lane; streaming stores need `out` line-aligned
//     blocks                 how stretches with markers are decoded, a
//                            block_way (block_way.h); every way but
//                            `records` runs the block loop of
//                            mixed_blocks.h, which needs
//     block_markers(in)      markers() for a block's 64 bytes, and
//     decodes_blocks_apart   whether the block loop is a function of its
//                            own, compiled apart from the wide loop;
//     put_block(in, out, markers, starts, r)
//                            for block_way::whole: writes a block's records
//                            (see mixed_blocks.h) and returns the last
//                            value in every lane
//     put_window(out, diffs, r)
//                            for block_way::packed: the same as put_shorts
//                            for the eight int16 lanes of `diffs`
//   encoding, sixteen values a block:
//     values_t, diffs_t      the block's values and their differences
//     load(in)
//     differences<far>(v, before)
//                            v less the sixteen values at `before`, each
//                            value's predecessor; `far` where the input
//                            lies out of the caches (encode_wide)
//     all_within(d, m)       whether every difference is within -m..m
//     put_short_block(out, d) the sixteen short records (16 bytes)
//     put_medium_block(out, d)
//                            the sixteen records, short or medium, by the
//                            shuffles of medium_groups.h or a byte
//                            compress; returns their end
//     values_after_block     how many values must follow a block for the
//                            records after it to cover what its stores
//                            write past its records (medium_groups.h)
//     blocks_ahead           how many blocks ahead of the one being written
//                            the differences are loaded (values_after_block
//                            must then be 16 times that or more), and
//     far_blocks_ahead       the same for a far input (encode_wide)
#ifndef ZELTO_X86_KERNEL_LOOPS_H
#define ZELTO_X86_KERNEL_LOOPS_H

#ifndef ZELTO_KERNEL_ISA
#error "define ZELTO_KERNEL_ISA, the kernel's instruction set, before including this"
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../byte_order.h"
#include "../kernels.h"
#include "block_way.h"
#include "medium_groups.h"
#include "mixed_blocks.h"
#include "stores.h"
#include "target.h"

namespace zelto::detail {

// How much of a streamed output a step with markers has decoded into a
// buffer at a time, in bytes: whole lines, and enough of them that the
// blocks of mixed records, which want 256 bytes of room, leave only a
// small part of each stretch to the checked loop.
inline constexpr std::size_t marked_stretch = 64 * cache_line;

// With `streaming`, the stores go past the caches, whole lines only: a
// line the memory gets in parts costs a read of it after all. A
// `far_output`, one too large for the caches, has the blocks of mixed
// records ask for its lines ahead of their stores (mixed_blocks.h).
template <class ops, bool streaming>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
bool decode_steps(decode_cursor& c, bool far_output) {
    constexpr std::ptrdiff_t step = ops::step;
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_end = c.in_end;
    std::uint8_t* out = c.out;
    std::uint8_t* const out_end = c.out_end;
    typename ops::running_t running = ops::broadcast(c.running);

    while (in_end - in >= step && out_end - out >= 4 * step) {
        const std::uint64_t markers = ops::markers(in);
        // whole steps as far as the stream and the array allow
        std::ptrdiff_t steps = std::min((in_end - in) / step, (out_end - out) / (4 * step));
        if (streaming) {
            const std::uintptr_t misaligned = reinterpret_cast<std::uintptr_t>(out) % cache_line;
            if (misaligned == 0 && markers == 0) {
                // a loop of its own, as below
                do {
                    running = ops::template put_shorts<true>(in, out, running);
                    in += step;
                    out += 4 * step;
                } while (--steps != 0 && ops::markers(in) == 0);
                continue;
            }
            // Up to the next line boundary (`out` is 4-aligned, so this is
            // the first line alone), and stretches that hold other records
            // than short ones: decoded by the loop below into a buffer
            // whose whole lines are streamed out, so that `out` stays
            // line-aligned. Plain stores would read each line from memory
            // first, and a line written first by plain and then by
            // streaming stores is read and flushed as well.
            alignas(cache_line) std::uint8_t lines[marked_stretch];
            const std::size_t room = std::min(misaligned != 0 ? cache_line - misaligned : marked_stretch,
                                              static_cast<std::size_t>(out_end - out));
            decode_cursor part{in, in_end, lines + misaligned, lines + misaligned + room,
                               ops::first(running)};
            const bool complete = decode_steps<ops, false>(part, false);
            const auto bytes = static_cast<std::size_t>(part.out - (lines + misaligned));
            std::size_t streamed = 0;
            if (misaligned == 0) {
                for (; bytes - streamed >= cache_line; streamed += cache_line) {
                    stream_line(out + streamed, lines + streamed);
                }
            }
            std::memcpy(out + streamed, lines + misaligned + streamed, bytes - streamed);
            in = part.in;
            out += bytes;
            running = ops::broadcast(part.running);
            if (!complete) break;
            continue;
        }
        // Steps of short records in a loop of their own: with no call in
        // it, the constants stay in registers. Each step is taken whole as
        // short records: values from the first marker on are wrong, and
        // what follows overwrites them.
        std::uint64_t marked = markers;
        // Two steps a round while neither has a marker: half the loop's
        // own work a value, which counts where a step is this short.
        while (steps >= 2 && (marked | ops::markers(in + step)) == 0) {
            running = ops::template put_shorts<false>(in, out, running);
            running = ops::template put_shorts<false>(in + step, out + 4 * step, running);
            in += 2 * step;
            out += 8 * step;
            steps -= 2;
            marked = steps != 0 ? ops::markers(in) : 0;
        }
        if (steps == 0) continue;
        for (;;) {
            const typename ops::running_t last = ops::template put_shorts<false>(in, out, running);
            if (marked != 0) break;
            running = last;
            in += step;
            out += 4 * step;
            if (--steps == 0) break;
            marked = ops::markers(in);
        }
        if (marked == 0) continue;
        const auto shorts = static_cast<unsigned>(__builtin_ctzll(marked));
        c.in = in + shorts;
        c.out = out + 4 * shorts;
        c.running = shorts == 0 ? ops::first(running) : load_le32(c.out - 4);
        bool complete;
        if constexpr (ops::blocks == block_way::records) {
            complete = decode_mixed_records(c, c.in_end);
        } else if constexpr (ops::decodes_blocks_apart) {
            complete = decode_mixed_blocks_apart<ops>(c, far_output);
        } else {
            complete = decode_mixed_blocks<ops>(c, far_output);
        }
        in = c.in;
        out = c.out;
        running = ops::broadcast(c.running);
        if (!complete) break;
    }
    // Streaming stores are weakly ordered: make them visible before
    // whatever the caller does next, publishing the values included.
    if (streaming) _mm_sfence();
    c.in = in;
    c.out = out;
    c.running = ops::first(running);
    return decode_scalar(c);
}

// Large outputs are streamed when their values can meet line boundaries,
// that is when they are 4-aligned, and when nearly all their records are
// short. A stream of more than one byte in 32 beyond one a value holds
// enough medium or long records that decoding, not the memory, bounds it:
// streaming then saves no time, and costs the copy through a buffer that
// steps with markers take.
template <class ops>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
bool decode_wide(decode_cursor& c) {
    const bool four_aligned = reinterpret_cast<std::uintptr_t>(c.out) % 4 == 0;
    const std::ptrdiff_t values = (c.out_end - c.out) / 4;
    const bool mostly_short = c.in_end - c.in <= values + values / 32;
    const bool large = c.out_end - c.out >= streaming_output_size;
    if (four_aligned && mostly_short && large) return decode_steps<ops, true>(c, large);
    return decode_steps<ops, false>(c, large);
}

// How many blocks can follow from here with no check of the bounds: each
// needs values_after_block values after it and block_room bytes of room
// when it starts, and takes at most 48 bytes of it.
template <class ops>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
std::ptrdiff_t blocks_in_bounds(const std::uint8_t* in, const std::uint8_t* in_end,
                                const std::uint8_t* out, const std::uint8_t* out_end) {
    constexpr std::ptrdiff_t block = 16;  // values
    const std::ptrdiff_t values_left = (in_end - in) / 4 - ops::values_after_block;
    const std::ptrdiff_t room_left = out_end - out - block_room;
    if (values_left < block || room_left < 0) return 0;
    return std::min(values_left / block, room_left / (3 * block) + 1);
}

// Inputs of at least far_input_size bytes are taken to lie out of the
// caches. The hardware's prefetchers then run too few lines ahead of the
// loads, which they do not follow across pages: the encoder asks for the
// line far_prefetch bytes ahead of each block itself, about what the memory
// delivers to a core in the time a line takes to come.
inline constexpr std::ptrdiff_t far_input_size = std::ptrdiff_t{1} << 20;
inline constexpr std::ptrdiff_t far_prefetch = 8192;

// How many blocks ahead the loop for a far input or a near one loads.
template <class ops, bool far>
inline constexpr std::ptrdiff_t ahead_of = far ? ops::far_blocks_ahead : ops::blocks_ahead;

// The differences of the block at `in`, whose first value's predecessor is
// at `before`: with blocks loaded ahead, the first of `coming`, the
// differences of this block and of those after it in turn.
template <class ops, bool far>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
typename ops::diffs_t block_differences(const std::uint8_t* in, const std::uint8_t* before,
                                        const typename ops::diffs_t* coming) {
    if constexpr (ahead_of<ops, far> > 0) {
        return coming[0];
    } else {
        return ops::template differences<far>(ops::load(in), before);
    }
}

// Moves `coming` on from the block at `in` to the next, loading the
// differences of the block `ahead` blocks on: before the block's stores,
// so that the loads need not wait for their addresses.
// With a `far` input, also asks for the line far_prefetch bytes on, which
// encode_blocks keeps within the input.
template <class ops, bool far>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
void load_ahead(const std::uint8_t* in, typename ops::diffs_t* coming) {
    if constexpr (far) _mm_prefetch(reinterpret_cast<const char*>(in) + far_prefetch, _MM_HINT_T0);
    constexpr std::ptrdiff_t ahead = ahead_of<ops, far>;
    if constexpr (ahead > 0) {
        for (std::ptrdiff_t k = 1; k < ahead; ++k) coming[k - 1] = coming[k];
        const std::uint8_t* const at = in + 64 * ahead;
        coming[ahead - 1] = ops::template differences<far>(ops::load(at), at - 4);
    }
}

// A stretch of blocks all written as ones with medium records
// (encode_blocks) ends with a count of mixed_run_end blocks of short
// records alone, or of mixed_run_end_alone where it started after
// long_short_run or more of those.
inline constexpr unsigned mixed_run_end = 16;
inline constexpr unsigned mixed_run_end_alone = 1;
inline constexpr std::ptrdiff_t long_short_run = 16;

// Encodes blocks of sixteen values from c.in while they and the values that
// must follow them end by `blocks_end`, leaving the rest; false where the
// room ran out.
template <class ops, bool far>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
bool encode_blocks(encode_cursor& c, const std::uint8_t* blocks_end) {
    constexpr std::ptrdiff_t block = 16;  // values
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_end = c.in_end;
    std::uint8_t* out = c.out;
    std::uint8_t* const out_end = c.out_end;
    // Each block's differences are taken from the values four bytes before
    // its own, as loads: the array's, but for the call's first block, whose
    // first predecessor is c.previous and which reads them from a copy.
    // Shifting the lanes in from the block before would take shuffles, which
    // the blocks need for their records.
    alignas(64) std::uint8_t first_before[4 * block];
    const std::uint8_t* before = first_before;
    if (in_end - in >= 4 * block) {
        store_le32(first_before, c.previous);
        std::memcpy(first_before + 4, in, 4 * (block - 1));
    }
    // Blocks with long records go to the scalar routine, twice as many
    // values each time they keep coming, that is when no block came
    // between, as none did since `scalar_end`.
    std::size_t scalar_run = block;
    const std::uint8_t* scalar_end = nullptr;

    // The bounds are checked once for as many blocks as they allow: two
    // compares a block would be a tenth of the loop's instructions.
    constexpr std::ptrdiff_t ahead = ahead_of<ops, far>;
    static_assert(ops::values_after_block >= ahead * block,
                  "the values of the blocks ahead must be readable");
    // Whether every block goes as one with medium records, whatever it
    // holds (below), and the count of blocks that ends that.
    bool mixed = false;
    unsigned mixed_end = 0;
    for (std::ptrdiff_t blocks;
         (blocks = blocks_in_bounds<ops>(in, blocks_end, out, out_end)) != 0;) {
        typename ops::diffs_t coming[std::max<std::size_t>(ahead, 1)]{};
        for (std::ptrdiff_t k = 0; k < ahead; ++k) {
            const std::uint8_t* const at = in + 4 * block * k;
            coming[k] = ops::template differences<far>(ops::load(at), k == 0 ? before : at - 4);
        }
        bool long_records = false;
        do {
            if (!mixed) {
                // Blocks of short records alone, as most of a frame of low
                // counts is, up to the first with other records.
                const std::ptrdiff_t blocks_before = blocks;
                do {
                    const typename ops::diffs_t d = block_differences<ops, far>(in, before, coming);
                    if (!ops::all_within(d, largest_short)) {
                        mixed = true;
                        // The loop below loads the block again. Carried
                        // over, GCC keeps some of its loads through this
                        // loop, short of registers for them (SSE4.1 spills).
                        asm("" ::: "memory");
                        break;
                    }
                    load_ahead<ops, far>(in, coming);
                    ops::put_short_block(out, d);
                    out += block;
                    in += 4 * block;
                    before = in - 4;
                } while (--blocks != 0);
                if (!mixed) break;
                // A block with medium records after a long run of short
                // ones mostly stands alone, as a spot's row in a frame of
                // low counts does: the stretch below ends sooner.
                mixed_end = blocks_before - blocks >= long_short_run ? mixed_run_end_alone
                                                                     : mixed_run_end;
            }
            // Every block written as one with medium records, blocks of
            // short records too, until a count of mixed_end blocks holds
            // only short records. Where the two forms of block come at
            // random, as where one record in tens is medium, a branch
            // between them would be mispredicted at every other block,
            // which costs several times what writing a block of short
            // records this way does. Short records take a byte a value, so
            // a count is tested by the bytes it took, at its end; the first
            // count is of the block that starts the stretch alone.
            const std::uint8_t* in_mark = in;
            const std::uint8_t* out_mark = out;
            unsigned to_mark = 1;
            do {
                const typename ops::diffs_t d = block_differences<ops, far>(in, before, coming);
                if (!ops::all_within(d, largest_medium)) {
                    long_records = true;
                    break;
                }
                load_ahead<ops, far>(in, coming);
                out = ops::put_medium_block(out, d);
                in += 4 * block;
                before = in - 4;
                --blocks;
                if (--to_mark == 0) {
                    if (4 * (out - out_mark) == in - in_mark) {
                        mixed = false;
                        break;
                    }
                    in_mark = in;
                    out_mark = out;
                    to_mark = mixed_end;
                }
            } while (blocks != 0);
        } while (blocks != 0 && !long_records);
        if (!long_records) continue;
        if (in != scalar_end) scalar_run = block;
        c.in = in;
        c.out = out;
        if (before != first_before) c.previous = load_le32(before);
        if (!encode_scalar_values(c, scalar_run)) return false;
        scalar_run = scalar_run < longest_scalar_run ? 2 * scalar_run : scalar_run;
        in = c.in;
        out = c.out;
        before = in - 4;
        scalar_end = in;
    }
    c.in = in;
    c.out = out;
    if (before != first_before) c.previous = load_le32(before);
    return true;
}

// A far input's blocks but for its last far_prefetch bytes by the loop that
// asks for lines ahead, then the near loop's, then the scalar routine's.
template <class ops>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
bool encode_wide(encode_cursor& c) {
    if (c.in_end - c.in >= far_input_size &&
        !encode_blocks<ops, true>(c, c.in_end - far_prefetch)) {
        return false;
    }
    return encode_blocks<ops, false>(c, c.in_end) && encode_scalar(c);
}

// The kernel's two routines that kernels.h declares, from `name##_ops`.
#define ZELTO_KERNEL_ENTRY_POINTS(name)                                     \
    ZELTO_TARGET(ZELTO_KERNEL_ISA) bool decode_##name(decode_cursor& c) noexcept { \
        return decode_wide<name##_ops>(c);                                  \
    }                                                                       \
    ZELTO_TARGET(ZELTO_KERNEL_ISA) bool encode_##name(encode_cursor& c) noexcept { \
        return encode_wide<name##_ops>(c);                                  \
    }

}  // namespace zelto::detail

#endif  // ZELTO_X86_KERNEL_LOOPS_H
