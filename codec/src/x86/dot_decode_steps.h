// Decoding thirty-two short records a step with 256-bit vectors, the steps
// of the AVX2 and AVX-512BW kernels. A kernel file defines ZELTO_KERNEL_ISA
// before including this, and `eights` says how that instruction set takes
// the dot products below.
//
// A value is its running value plus the differences before it in its group
// of eight. Lane i of a group's vector is the dot product of the group's
// first four bytes, broadcast, with 0/1 weights that pick bytes 0..i, plus
// that of its second four bytes with weights that pick bytes 4..i: eight
// int32 sums at once, with no widening and no shuffle. On both x86
// families, the shuffles and shifts that a shift-and-add prefix sum takes
// run on two of the vector pipes (one port on Intel cores) and would bound
// the step; the dot products run on the multiply units, which the rest of
// a step leaves idle. The steps stay 256 bits wide: Zen 4 splits every
// 512-bit operation into two halves.
#ifndef ZELTO_X86_DOT_DECODE_STEPS_H
#define ZELTO_X86_DOT_DECODE_STEPS_H

#ifndef ZELTO_KERNEL_ISA
#error "define ZELTO_KERNEL_ISA, the kernel's instruction set, before including this"
#endif

#include "target.h"

#if ZELTO_X86
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "../kernels.h"
#include "block_way.h"
#include "stores.h"

namespace zelto::detail {

// The weights of the two dot products, lane by lane: one byte a weight.
inline constexpr std::int32_t first_four_weights[8] = {
    0x00000001, 0x00000101, 0x00010101, 0x01010101, 0x01010101, 0x01010101, 0x01010101, 0x01010101};
inline constexpr std::int32_t second_four_weights[8] = {
    0, 0, 0, 0, 0x00000001, 0x00000101, 0x00010101, 0x01010101};

// The same for the eight int16 differences of a mixed window, a pair of
// them at a time: lane i of pair_weights[k] takes difference 2k if 2k <= i
// and 2k + 1 if 2k + 1 <= i.
inline constexpr std::int32_t pair_weights[4][8] = {
    {0x00000001, 0x00010001, 0x00010001, 0x00010001, 0x00010001, 0x00010001, 0x00010001, 0x00010001},
    {0, 0, 0x00000001, 0x00010001, 0x00010001, 0x00010001, 0x00010001, 0x00010001},
    {0, 0, 0, 0, 0x00000001, 0x00010001, 0x00010001, 0x00010001},
    {0, 0, 0, 0, 0, 0, 0x00000001, 0x00010001}};

// `eights::sums(p, first, second)`: lane i the sum of the bytes at p picked
// by the weights, as signed numbers: the dot products of the four bytes at
// p with `first` and of those at p + 4 with `second`, added.
// `eights::pair_sums(p)`: lane i the sum of the int16 values 0..i at p,
// from their dot products with pair_weights.
// `eights::last_lane(x)`: lane 7 of x in every lane.
// `eights::keep_order(w0, w1, w2, w3)`: where the compiler's order of a
// step's operations is not to be trusted, keeps the four groups' sums
// before the carries and stores that take them.
template <class eights>
struct dot_decode_steps {
    static constexpr std::ptrdiff_t step = 32;
    // AVX-512BW packs the windows' lanes for its dot products, which keep
    // the one shuffle port of Intel cores free; AVX2 and AVX-512 VBMI2
    // override this.
    static constexpr block_way blocks = block_way::packed;
    // Whether the block loop is a function of its own (mixed_blocks.h),
    // whatever its way; AVX2 overrides this.
    static constexpr bool decodes_blocks_apart = false;
    using running_t = __m256i;

    ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA) __m256i broadcast(std::uint32_t v) {
        return _mm256_set1_epi32(static_cast<int>(v));
    }
    ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA) std::uint32_t first(__m256i x) {
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(x)));
    }
    ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA) __m256i last_lane(__m256i x) {
        return eights::last_lane(x);
    }
    ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA) std::uint32_t markers(const std::uint8_t* in) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(marker8)))));
    }
    // the same for a mixed block's 64 bytes
    ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA) std::uint64_t block_markers(const std::uint8_t* in) {
        return markers(in) | static_cast<std::uint64_t>(markers(in + 32)) << 32;
    }

    // Four groups of eight values; the groups' totals carry them onto the
    // running value. Only the additions of the carries lie on the chain
    // from one step to the next.
    template <bool streaming>
    ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
    __m256i put_shorts(const std::uint8_t* in, std::uint8_t* out, __m256i running) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first_four_weights));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second_four_weights));
        __m256i w0 = eights::sums(in, first, second);
        __m256i w1 = eights::sums(in + 8, first, second);
        __m256i w2 = eights::sums(in + 16, first, second);
        __m256i w3 = eights::sums(in + 24, first, second);
        eights::keep_order(w0, w1, w2, w3);
        const __m256i c1 = _mm256_add_epi32(running, last_lane(w0));
        const __m256i c2 = _mm256_add_epi32(c1, last_lane(w1));
        const __m256i c3 = _mm256_add_epi32(c2, last_lane(w2));
        auto* values = reinterpret_cast<__m256i*>(out);
        store_vector<streaming>(values + 0, _mm256_add_epi32(w0, running));
        store_vector<streaming>(values + 1, _mm256_add_epi32(w1, c1));
        store_vector<streaming>(values + 2, _mm256_add_epi32(w2, c2));
        store_vector<streaming>(values + 3, _mm256_add_epi32(w3, c3));
        return _mm256_add_epi32(c3, last_lane(w3));
    }

    // The differences go through memory, where the AVX-512 dot products
    // broadcast each pair from a load rather than by a shuffle (the shuffle
    // port is the scarce one on Intel cores). With AVX2 the compiler turns
    // the store and loads into shuffles, which Zen 3 takes faster than
    // broadcasts kept as loads.
    ZELTO_TARGET_INLINE(ZELTO_KERNEL_ISA)
    __m256i put_window(std::uint8_t* out, __m128i diffs, __m256i running) {
        alignas(16) std::uint8_t pairs[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(pairs), diffs);
        const __m256i sums = eights::pair_sums(pairs);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi32(sums, running));
        return _mm256_add_epi32(running, last_lane(sums));
    }
};

}  // namespace zelto::detail

#endif  // ZELTO_X86
#endif  // ZELTO_X86_DOT_DECODE_STEPS_H
