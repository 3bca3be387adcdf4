// AVX2 kernel: decodes thirty-two values a step while the records are all
// short; encodes sixteen a block.
#include "x86_target.h"

#if ZELTO_X86
#include <immintrin.h>

#define ZELTO_KERNEL_ISA ZELTO_ISA_AVX2
#include "x86_kernel_loops.h"

namespace zelto::detail {
namespace {

struct avx2_ops {
    // The sixteen bytes at p taken as short records, prefix-summed as int16:
    // within each 128-bit lane by shifts, then the low lane's total added to
    // the high lane. Sums of sixteen bytes fit in int16.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i prefix_sums_of_bytes(const std::uint8_t* p) {
        __m256i x = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 4));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
        // each 128-bit lane's last int16 everywhere in it; then the low lane's
        // copy moved up and zeros put below
        const __m256i lane_totals = _mm256_shuffle_epi8(x, _mm256_set1_epi16(0x0F0E));
        return _mm256_add_epi16(x, _mm256_permute2x128_si256(lane_totals, lane_totals, 0x08));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i last_lane(__m256i x) {
        return _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7));
    }

    static constexpr std::ptrdiff_t step = 32;
    using running_t = __m256i;

    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i broadcast(std::uint32_t v) {
        return _mm256_set1_epi32(static_cast<int>(v));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) std::uint32_t first(__m256i x) {
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(x)));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) std::uint32_t markers(const std::uint8_t* in) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(marker8)))));
    }
    // The running value is added last, and the step's total to it, so that
    // one step waits for the one before only through two additions.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2)
    __m256i put_shorts(const std::uint8_t* in, std::uint8_t* out, __m256i running) {
        const __m256i lo = prefix_sums_of_bytes(in);
        const __m256i hi = prefix_sums_of_bytes(in + 16);
        const __m256i w0 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(lo));
        const __m256i w1 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(lo, 1));
        const __m256i w2 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(hi));
        const __m256i w3 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(hi, 1));
        const __m256i mid = _mm256_add_epi32(running, last_lane(w1));
        auto* values = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(values + 0, _mm256_add_epi32(w0, running));
        _mm256_storeu_si256(values + 1, _mm256_add_epi32(w1, running));
        _mm256_storeu_si256(values + 2, _mm256_add_epi32(w2, mid));
        _mm256_storeu_si256(values + 3, _mm256_add_epi32(w3, mid));
        return _mm256_add_epi32(mid, last_lane(w3));
    }

    struct values_t {
        __m256i v[2];
    };
    using diffs_t = values_t;

    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) values_t load(const std::uint8_t* in) {
        const auto* numbers = reinterpret_cast<const __m256i*>(in);
        return {{_mm256_loadu_si256(numbers + 0), _mm256_loadu_si256(numbers + 1)}};
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) values_t broadcast_values(std::uint32_t v) {
        const __m256i all = _mm256_set1_epi32(static_cast<int>(v));
        return {{all, all}};
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) std::uint32_t last(const values_t& x) {
        return static_cast<std::uint32_t>(_mm256_extract_epi32(x.v[1], 7));
    }
    // [previous lane 7, v0 .. v6]: each lane of v preceded by its neighbour.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i shifted_in(__m256i v, __m256i previous) {
        return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(previous, v, 0x21), 12);
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2)
    diffs_t differences(const values_t& x, const values_t& previous) {
        return {{_mm256_sub_epi32(x.v[0], shifted_in(x.v[0], previous.v[1])),
                 _mm256_sub_epi32(x.v[1], shifted_in(x.v[1], x.v[0]))}};
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i lanes_within(__m256i d, std::uint32_t largest) {
        const __m256i biased = _mm256_add_epi32(d, _mm256_set1_epi32(static_cast<int>(largest)));
        return _mm256_cmpeq_epi32(
            _mm256_min_epu32(biased, _mm256_set1_epi32(static_cast<int>(2 * largest))), biased);
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) bool all_within(const diffs_t& d, std::uint32_t largest) {
        return _mm256_movemask_epi8(_mm256_and_si256(lanes_within(d.v[0], largest),
                                                     lanes_within(d.v[1], largest))) == -1;
    }
    // int16 quads [d0 0-3, d1 0-3, d0 4-7, d1 4-7] put in order, then bytes;
    // every lane is within int8, so saturation is exact
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) void put_shorts(std::uint8_t* out, const diffs_t& d) {
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(d.v[0], d.v[1]), 0xD8);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m128i quarter(const diffs_t& d, int i) {
        return i % 2 == 0 ? _mm256_castsi256_si128(d.v[i / 2])
                          : _mm256_extracti128_si256(d.v[i / 2], 1);
    }
};

}  // namespace

ZELTO_KERNEL_ENTRY_POINTS(avx2)

}  // namespace zelto::detail

#endif  // ZELTO_X86
