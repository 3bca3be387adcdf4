// AVX2 kernel: decodes thirty-two values a step while the records are all
// short; encodes sixteen a block.
#include "target.h"

#if ZELTO_X86
#include <immintrin.h>

#include <algorithm>

#define ZELTO_KERNEL_ISA ZELTO_ISA_AVX2
#include "../byte_order.h"
#include "dot_decode_steps.h"
#include "kernel_loops.h"

namespace zelto::detail {
namespace {

// Byte dot products in two stages: byte pairs into int16, which cannot
// saturate with 0/1 weights, then int16 pairs into int32.
struct avx2_eights {
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2)
    __m256i sums(const std::uint8_t* p, __m256i first, __m256i second) {
        const auto low = static_cast<int>(load_le32(p));
        const auto high = static_cast<int>(load_le32(p + 4));
        const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(first, _mm256_set1_epi32(low)),
                                               _mm256_maddubs_epi16(second, _mm256_set1_epi32(high)));
        return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i pair_sums(const std::uint8_t* p) {
        __m256i sums[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i weights =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pair_weights[k]));
            sums[k] = _mm256_madd_epi16(_mm256_set1_epi32(static_cast<int>(load_le32(p + 4 * k))),
                                        weights);
        }
        return _mm256_add_epi32(_mm256_add_epi32(sums[0], sums[1]),
                                _mm256_add_epi32(sums[2], sums[3]));
    }
    // An in-lane shuffle and a permute of halves, where one lane-crossing
    // permute of 32-bit lanes (`vpermd`) would do: Zen 3 takes that one
    // slower than these two.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i last_lane(__m256i x) {
        const __m256i high_lanes = _mm256_shuffle_epi32(x, 0xFF);
        return _mm256_permute2x128_si256(high_lanes, high_lanes, 0x11);
    }
    // GCC's order of a step moves with code elsewhere in the kernel, and a
    // step runs slower where the carries come in among the sums. The empty
    // `asm` takes the sums, so that all four come first.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) void keep_order(__m256i& w0, __m256i& w1, __m256i& w2,
                                                        __m256i& w3) {
        asm("" : "+x"(w0), "+x"(w1), "+x"(w2), "+x"(w3));
    }
};

struct avx2_ops : dot_decode_steps<avx2_eights> {
    // Windows (put_block_by_windows): Zen 3 has two shuffle pipes for them,
    // and they take fewer stores than packed lanes. Cascade Lake, which runs
    // this kernel too, has one shuffle port, but its front end bounds both
    // ways alike on bright frames, and windows take fewer instructions on
    // moderate ones.
    static constexpr block_way blocks = block_way::windows;
    // The block loop compiled apart from the wide loop, so that neither's
    // registers and order move with the other's code.
    static constexpr bool decodes_blocks_apart = true;
    // Two blocks' differences loaded ahead of their stores, so that no load
    // waits for a block's stores to learn their addresses (see
    // put_record_octets). A third block ahead costs the blocks of short
    // records its register moves more than it saves the medium ones.
    static constexpr std::ptrdiff_t blocks_ahead = 2;
    static constexpr std::ptrdiff_t far_blocks_ahead = 2;
    static constexpr std::ptrdiff_t values_after_block =
        std::max(values_after_octets, 16 * blocks_ahead);
    struct values_t {
        __m256i v[2];
    };
    using diffs_t = values_t;

    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) values_t load(const std::uint8_t* in) {
        const auto* numbers = reinterpret_cast<const __m256i*>(in);
        return {{_mm256_loadu_si256(numbers + 0), _mm256_loadu_si256(numbers + 1)}};
    }
    template <bool far>
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2)
    diffs_t differences(const values_t& x, const std::uint8_t* before) {
        const auto* previous = reinterpret_cast<const __m256i*>(before);
        return {{_mm256_sub_epi32(x.v[0], _mm256_loadu_si256(previous + 0)),
                 _mm256_sub_epi32(x.v[1], _mm256_loadu_si256(previous + 1))}};
    }
    // Whether every difference lies within -largest..largest, for a largest
    // one less than a power of two: then no magnitude has a bit above it.
    // INT32_MIN is its own magnitude, whose top bit no bound passes. A
    // block's two tests and put_medium_block share the magnitudes, and
    // each test is one instruction.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) bool all_within(const diffs_t& d, std::uint32_t largest) {
        const __m256i magnitudes =
            _mm256_or_si256(_mm256_abs_epi32(d.v[0]), _mm256_abs_epi32(d.v[1]));
        return _mm256_testz_si256(magnitudes, _mm256_set1_epi32(static_cast<int>(~largest)));
    }
    // Each half's eight differences packed to int16 from its two 128-bit
    // halves, then both to bytes; every lane is within int8, so saturation
    // is exact. Packed at full width, the lanes would need two lane-crossing
    // permutes (`vpermq`) to come in order, which Zen 3 takes slower than
    // the two extracts of halves.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) void put_short_block(std::uint8_t* out, const diffs_t& d) {
        const __m128i low = _mm_packs_epi32(_mm256_castsi256_si128(d.v[0]),
                                            _mm256_extracti128_si256(d.v[0], 1));
        const __m128i high = _mm_packs_epi32(_mm256_castsi256_si128(d.v[1]),
                                             _mm256_extracti128_si256(d.v[1], 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi16(low, high));
    }
    // The block's magnitudes (all_within's), less 128, are negative in the
    // short lanes; the -128 is all_within's mask for the short bound, which
    // stays in a register. Each half's eight records go by one shuffle,
    // half the shuffles and table loads of groups of four.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2)
    std::uint8_t* put_medium_block(std::uint8_t* out, const diffs_t& d) {
        const __m256i less_short = _mm256_set1_epi32(static_cast<int>(~largest_short));
        unsigned short_lanes[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i excess = _mm256_add_epi32(_mm256_abs_epi32(d.v[half]), less_short);
            short_lanes[half] =
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(excess)));
        }
        return put_record_octets(out, d.v, short_lanes);
    }
};

}  // namespace

ZELTO_KERNEL_ENTRY_POINTS(avx2)

}  // namespace zelto::detail

#endif  // ZELTO_X86
