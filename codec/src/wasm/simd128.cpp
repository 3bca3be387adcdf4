// The WebAssembly kernel: sixteen short records at a time with SIMD128,
// every other record by the scalar routines. Short records are what a
// detector frame is made of almost everywhere (differences of a few counts
// between neighbours); a block of sixteen stream bytes with no marker among
// them is sixteen values, sign-extended and summed as prefix sums in
// 16-bit lanes (sixteen differences of at most 127 stay within 2032).
#include "../byte_order.h"
#include "../kernels.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

namespace zelto::detail {
namespace {

constexpr std::size_t block = 16;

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

}  // namespace

bool decode_simd128(decode_cursor& c) noexcept {
    const v128_t markers = wasm_i8x16_splat(static_cast<std::int8_t>(marker8));
    while (true) {
        const std::size_t values = static_cast<std::size_t>(c.out_end - c.out) / 4;
        if (values < block || static_cast<std::size_t>(c.in_end - c.in) < block) break;
        const v128_t bytes = wasm_v128_load(c.in);
        const std::uint32_t marked =
            static_cast<std::uint32_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(bytes, markers)));
        // The short records before the block's first marker: all sixteen
        // lanes are summed and stored, which the room for sixteen values
        // allows, and those from the marker on are written again after.
        const std::size_t shorts = marked == 0 ? block : __builtin_ctz(marked);
        const v128_t low = prefix_sums16(wasm_i16x8_extend_low_i8x16(bytes));
        v128_t high = prefix_sums16(wasm_i16x8_extend_high_i8x16(bytes));
        high = wasm_i16x8_add(high, wasm_i16x8_shuffle(low, low, 7, 7, 7, 7, 7, 7, 7, 7));
        const v128_t running = wasm_i32x4_splat(static_cast<std::int32_t>(c.running));
        // WebAssembly is little-endian, as the number array is.
        wasm_v128_store(c.out, wasm_i32x4_add(running, wasm_i32x4_extend_low_i16x8(low)));
        wasm_v128_store(c.out + 16, wasm_i32x4_add(running, wasm_i32x4_extend_high_i16x8(low)));
        wasm_v128_store(c.out + 32, wasm_i32x4_add(running, wasm_i32x4_extend_low_i16x8(high)));
        wasm_v128_store(c.out + 48, wasm_i32x4_add(running, wasm_i32x4_extend_high_i16x8(high)));
        if (shorts != 0) c.running = load_le32(c.out + 4 * (shorts - 1));
        c.in += shorts;
        c.out += 4 * shorts;
        if (shorts != block) {
            // The medium or long record at the marker, by the scalar rules.
            decode_cursor part{c.in, c.in_end, c.out, c.out + 4, c.running};
            const bool complete = decode_scalar(part);
            c.in = part.in;
            c.out = part.out;
            c.running = part.running;
            if (!complete) return false;
        }
    }
    return decode_scalar(c);
}

}  // namespace zelto::detail

#endif  // __wasm_simd128__
