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
//     put_shorts(in, out, r) writes `step` values, the bytes at in added to
//                            r in turn, and returns the last one in every lane
//   encoding, sixteen values a block:
//     values_t, diffs_t      the block's values and their differences
//     load(in), broadcast_values(u32), last(values_t)
//     differences(v, previous values_t)
//     all_within(d, m)       whether every difference is within -m..m
//     put_shorts(out, d)     the sixteen short records (16 bytes)
//     quarter(d, i)          differences 4i..4i+3 as int32 lanes
#ifndef ZELTO_X86_KERNEL_LOOPS_H
#define ZELTO_X86_KERNEL_LOOPS_H

#ifndef ZELTO_KERNEL_ISA
#error "define ZELTO_KERNEL_ISA, the kernel's instruction set, before including this"
#endif

#include <cstddef>
#include <cstdint>

#include "byte_order.h"
#include "kernels.h"
#include "x86_medium_groups.h"
#include "x86_mixed_records.h"
#include "x86_target.h"

namespace zelto::detail {

template <class ops>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
bool decode_wide(decode_cursor& c) {
    constexpr std::ptrdiff_t step = ops::step;
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_end = c.in_end;
    std::uint8_t* out = c.out;
    std::uint8_t* const out_end = c.out_end;
    typename ops::running_t running = ops::broadcast(c.running);

    while (in_end - in >= step && out_end - out >= 4 * step) {
        const auto markers = ops::markers(in);
        // The whole step taken as short records: values from the first
        // marker on are wrong, and what follows overwrites them.
        const typename ops::running_t last = ops::put_shorts(in, out, running);
        if (markers == 0) {
            running = last;
            in += step;
            out += 4 * step;
            continue;
        }
        const auto shorts = static_cast<unsigned>(__builtin_ctzll(markers));
        c.in = in + shorts;
        c.out = out + 4 * shorts;
        c.running = shorts == 0 ? ops::first(running) : load_le32(c.out - 4);
        if (!decode_mixed_records(c)) return false;
        in = c.in;
        out = c.out;
        running = ops::broadcast(c.running);
    }
    c.in = in;
    c.out = out;
    c.running = ops::first(running);
    return decode_scalar(c);
}

template <class ops>
ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
bool encode_blocks(encode_cursor& c) {
    constexpr std::ptrdiff_t block = 16;  // values
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_end = c.in_end;
    std::uint8_t* out = c.out;
    std::uint8_t* const out_end = c.out_end;
    typename ops::values_t previous = ops::broadcast_values(c.previous);
    // Blocks with long records go to the scalar routine, twice as many
    // values each time they keep coming.
    std::size_t scalar_run = block;

    while (in_end - in >= 4 * (block + values_after_block) && out_end - out >= block_room) {
        const typename ops::values_t values = ops::load(in);
        const typename ops::diffs_t d = ops::differences(values, previous);
        if (ops::all_within(d, largest_short)) {
            ops::put_shorts(out, d);
            out += block;
        } else if (ops::all_within(d, largest_medium)) {
            out = put_short_or_medium_group(out, ops::quarter(d, 0));
            out = put_short_or_medium_group(out, ops::quarter(d, 1));
            out = put_short_or_medium_group(out, ops::quarter(d, 2));
            out = put_short_or_medium_group(out, ops::quarter(d, 3));
        } else {
            c.in = in;
            c.out = out;
            c.previous = ops::last(previous);
            if (!encode_scalar_values(c, scalar_run)) return false;
            scalar_run = scalar_run < longest_scalar_run ? 2 * scalar_run : scalar_run;
            in = c.in;
            out = c.out;
            previous = ops::broadcast_values(c.previous);
            continue;
        }
        scalar_run = block;
        previous = values;
        in += 4 * block;
    }
    c.in = in;
    c.out = out;
    c.previous = ops::last(previous);
    return encode_scalar(c);
}

// The kernel's two routines that kernels.h declares, from `name##_ops`.
#define ZELTO_KERNEL_ENTRY_POINTS(name)                                     \
    ZELTO_TARGET(ZELTO_KERNEL_ISA) bool decode_##name(decode_cursor& c) noexcept { \
        return decode_wide<name##_ops>(c);                                  \
    }                                                                       \
    ZELTO_TARGET(ZELTO_KERNEL_ISA) bool encode_##name(encode_cursor& c) noexcept { \
        return encode_blocks<name##_ops>(c);                                \
    }

}  // namespace zelto::detail

#endif  // ZELTO_X86_KERNEL_LOOPS_H
