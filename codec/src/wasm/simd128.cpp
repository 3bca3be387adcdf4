// The WebAssembly kernel: the x86 kernels' block loop in SIMD128. The
// stream goes 64 bytes a block whatever they hold: a block's markers and
// record starts come from its mask of 0x80 bytes (block_masks.h), and
// each eight-byte window is gathered into int16 lanes by the shared table
// (block_window_gathers.h) and summed from its registers, as the AVX2
// kernel's `windows` way does. Blocks of short records alone go sixteen
// records a step while the next one has no 0x80 byte either; one between
// marked blocks goes by the windows too, as a weak frame's are (about one
// block in four): a branch between the two ways at each of them would be
// mispredicted as often as not.
//
// A block with a byte its masks leave in question (a long record, or 0x80
// bytes that two rounds do not settle) is decoded up to that byte, which
// starts a record; the scalar rules take that record and those that follow
// it while each opens with a marker, and blocks start again after them.
#include "../block_bounds.h"
#include "../block_masks.h"
#include "../block_window_gathers.h"
#include "../byte_order.h"
#include "../kernels.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#include <cstddef>
#include <cstdint>

namespace zelto::detail {
namespace {

// The gathers, and how many records each window's entry holds: the next
// window's values are stored that many values on.
struct window_table {
    block_window_gathers gathers;
    std::uint8_t records[1024];
};

constexpr window_table make_window_table() {
    window_table t{};
    for (unsigned markers = 0; markers < 1024; ++markers) {
        t.records[markers] =
            static_cast<std::uint8_t>(gather_window(markers, t.gathers.by_markers[markers]));
    }
    return t;
}

constexpr window_table windows = make_window_table();

// The mask of the 0x80 bytes among the 64 at `in`, bit i for byte i.
std::uint64_t block_markers(const std::uint8_t* in) noexcept {
    const v128_t marker = wasm_i8x16_splat(static_cast<std::int8_t>(marker8));
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        const v128_t bytes = wasm_v128_load(in + 16 * part);
        const auto bits = static_cast<std::uint16_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(bytes, marker)));
        mask |= std::uint64_t{bits} << (16 * part);
    }
    return mask;
}

// The running sums of eight 16-bit lanes: three shifted additions.
v128_t prefix_sums16(v128_t x) noexcept {
    const v128_t zero = wasm_i16x8_splat(0);
    x = wasm_i16x8_add(x, wasm_i8x16_shuffle(zero, x, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                             24, 25, 26, 27, 28, 29));
    x = wasm_i16x8_add(x, wasm_i8x16_shuffle(zero, x, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                             22, 23, 24, 25, 26, 27));
    x = wasm_i16x8_add(x, wasm_i8x16_shuffle(zero, x, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                             19, 20, 21, 22, 23));
    return x;
}

// Writes the sixteen values of the sixteen short records at `in` onto
// `running` (the last value, in every lane) and returns their last in
// every lane. Sixteen differences of at most 127 sum within int16 (2032).
// WebAssembly is little-endian, as the number array is.
v128_t put_shorts(const std::uint8_t* in, std::uint8_t* out, v128_t running) noexcept {
    const v128_t bytes = wasm_v128_load(in);
    const v128_t low = prefix_sums16(wasm_i16x8_extend_low_i8x16(bytes));
    v128_t high = prefix_sums16(wasm_i16x8_extend_high_i8x16(bytes));
    high = wasm_i16x8_add(high, wasm_i16x8_shuffle(low, low, 7, 7, 7, 7, 7, 7, 7, 7));
    const v128_t last = wasm_i32x4_extend_high_i16x8(high);
    wasm_v128_store(out, wasm_i32x4_add(running, wasm_i32x4_extend_low_i16x8(low)));
    wasm_v128_store(out + 16, wasm_i32x4_add(running, wasm_i32x4_extend_high_i16x8(low)));
    wasm_v128_store(out + 32, wasm_i32x4_add(running, wasm_i32x4_extend_low_i16x8(high)));
    wasm_v128_store(out + 48, wasm_i32x4_add(running, last));
    // The sixteen's total, off the chain from one step to the next.
    return wasm_i32x4_add(running, wasm_i32x4_shuffle(last, last, 3, 3, 3, 3));
}

// Writes the values of the block at `in` from `out` on, onto `running`,
// window by window, and moves `out` past them; returns the last value in
// every lane. `markers`: the block's (block_record_markers), `edge`: those
// at the two bytes before it. In each window's vector the sums of its
// pairs of differences (one dot product), summed in turn, are its odd
// values, and each even one is the odd one after it less that one's
// difference. Each window stores eight values, of which those past its
// records the next window overwrites: at most 56 values in, 256 bytes.
v128_t put_windows(const std::uint8_t* in, std::uint8_t*& out, std::uint64_t markers,
                   unsigned edge, v128_t running) noexcept {
    const auto* table = reinterpret_cast<const std::uint8_t*>(windows.gathers.by_markers);
    const std::uint64_t scaled = markers << 6 | std::uint64_t{edge} << 4;
    const v128_t zero = wasm_i32x4_splat(0);
    std::uint8_t* at = out;
    for (int w = 0; w < 8; ++w) {
        const unsigned entry = window_entry(markers, scaled, w);
        const v128_t gather = wasm_v128_load(table + entry);
        // Short lanes hold their byte zero-extended, which x ^ 0x80 - 0x80
        // sign-extends; they are the lanes whose high gather byte is 0x80
        // (empty lanes too, which stay 0).
        const v128_t sign = wasm_v128_and(wasm_u16x8_shr(gather, 8), wasm_i16x8_splat(0x80));
        v128_t differences = wasm_i8x16_swizzle(wasm_v128_load(in + 8 * w), gather);
        differences = wasm_i16x8_sub(wasm_v128_xor(differences, sign), sign);
        v128_t odd = wasm_i32x4_dot_i16x8(differences, wasm_i16x8_splat(1));
        odd = wasm_i32x4_add(odd, wasm_i32x4_shuffle(zero, odd, 3, 4, 5, 6));
        odd = wasm_i32x4_add(odd, wasm_i32x4_shuffle(zero, odd, 2, 3, 4, 5));
        odd = wasm_i32x4_add(odd, running);
        // each odd value's difference is the high half of its int16 pair
        const v128_t even = wasm_i32x4_sub(odd, wasm_i32x4_shr(differences, 16));
        wasm_v128_store(at, wasm_i32x4_shuffle(even, odd, 0, 4, 1, 5));
        wasm_v128_store(at + 16, wasm_i32x4_shuffle(even, odd, 2, 6, 3, 7));
        running = wasm_i32x4_shuffle(odd, odd, 3, 3, 3, 3);
        at += 4 * windows.records[entry / 16];
    }
    out = at;
    return running;
}

// After decode_scalar_marked, where the block loop gave a block's work
// for one value twice in a row (long records between short ones): the
// scalar rules take `stretch` records more, twice as many each time, as
// decode_scalar_marked does for runs of marked records. Out of the block
// loop, which it would crowd.
__attribute__((noinline)) bool decode_stretch(decode_cursor& at, std::size_t& stretch) noexcept {
    bool complete = true;
    if (stretch != 0) {
        const std::size_t room = static_cast<std::size_t>(at.out_end - at.out) / 4;
        decode_cursor part{at.in, at.in_end, at.out, at.out + 4 * (stretch < room ? stretch : room),
                           at.running};
        complete = decode_scalar(part);
        at.in = part.in;
        at.out = part.out;
        at.running = part.running;
    }
    stretch = stretch == 0 ? 4 : stretch < longest_scalar_run ? 2 * stretch : stretch;
    return complete;
}

std::uint32_t first_lane(v128_t x) noexcept {
    return static_cast<std::uint32_t>(wasm_i32x4_extract_lane(x, 0));
}

}  // namespace

bool decode_simd128(decode_cursor& c) noexcept {
    decode_cursor at = c;
    const std::uint8_t* in = at.in;
    std::uint8_t* out = at.out;
    v128_t running = wasm_i32x4_splat(static_cast<std::int32_t>(at.running));
    // markers at bytes 62 and 63 of the block before (bits 0 and 1), and
    // the first bytes of this one that are their payload
    unsigned edge = 0;
    std::uint64_t carried = 0;
    // Blocks counted down, the bounds asked again when the count runs out;
    // the last block or so of a stream goes to the scalar loop.
    std::ptrdiff_t blocks = blocks_that_fit(at, in, out);
    // this block's 0x80 bytes, found while the block before was decoded
    std::uint64_t bytes = blocks > 0 ? block_markers(in) : 0;
    // Whether this block starts where the scalar rules left off, and how
    // many records they took after the last block in question (0: none).
    bool restarted = false;
    std::size_t stretch = 0;
    while (blocks > 0) {
        std::uint64_t next_bytes = block_markers(in + 64);
        if ((bytes | carried | next_bytes) == 0) {
            // Blocks of short records alone, one after another: sixteen
            // records a step, until the next block has a 0x80 byte.
            do {
                running = put_shorts(in, out, running);
                running = put_shorts(in + 16, out + 64, running);
                running = put_shorts(in + 32, out + 128, running);
                running = put_shorts(in + 48, out + 192, running);
                in += 64;
                out += 256;
                if (--blocks == 0 && (blocks = blocks_that_fit(at, in, out)) <= 0) break;
                next_bytes = block_markers(in + 64);
            } while (next_bytes == 0);
            bytes = 0;
            continue;
        }
        // the next block's first two are those among the two after this one
        const auto after = static_cast<unsigned>(next_bytes) & 3u;
        const std::uint64_t own = bytes & ~carried;
        // Where no 0x80 lies within two bytes after another, as in
        // nearly every block of a weak frame, each opens a record: the
        // windows then wait for no rounds of block_record_markers.
        std::uint64_t markers = own;
        if (behind_another(own) != 0) {
            bool found;
            markers = block_record_markers(bytes, carried, after, found);
        }
        const std::uint64_t unsettled = block_unsettled(bytes, carried, after, markers);
        std::uint8_t* const block_out = out;
        const v128_t last = put_windows(in, out, markers, edge, running);
        if (unsettled != 0) {
            // The values of the records before the first byte in
            // question are right; the scalar rules go on from it.
            const int settled = __builtin_ctzll(unsettled);
            const std::uint64_t starts = block_record_starts(markers, carried);
            const int records = __builtin_popcountll(starts & ((std::uint64_t{1} << settled) - 1));
            at.in = in + settled;
            at.out = block_out + 4 * records;
            at.running = records != 0 ? load_le32(at.out - 4) : first_lane(running);
            // A block that started after the scalar rules and is in
            // question at its first or second record gave a block's work
            // for one value.
            const bool wasted = restarted && records < 2;
            if (!decode_scalar_marked(at) || (wasted && !decode_stretch(at, stretch))) {
                c = at;
                return false;
            }
            if (!wasted) stretch = 0;
            restarted = true;
            in = at.in;
            out = at.out;
            running = wasm_i32x4_splat(static_cast<std::int32_t>(at.running));
            edge = 0;
            carried = 0;
            blocks = blocks_that_fit(at, in, out);
            if (blocks > 0) bytes = block_markers(in);
            continue;
        }
        running = last;
        restarted = false;
        edge = block_edge(markers);
        carried = carried_payload(edge);
        in += 64;
        bytes = next_bytes;
        if (--blocks == 0) blocks = blocks_that_fit(at, in, out);
    }
    at.in = in + __builtin_popcountll(carried);
    at.out = out;
    at.running = first_lane(running);
    c = at;
    return decode_scalar(c);
}

}  // namespace zelto::detail

#endif  // __wasm_simd128__
