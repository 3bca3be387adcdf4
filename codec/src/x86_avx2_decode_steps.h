// Decoding thirty-two short records a step with 256-bit vectors: the steps
// of the AVX2 kernel, which the AVX-512BW kernel decodes with too. The step
// is bound by the vector units, and Zen 4, a core that runs AVX-512 at full
// clock, splits every 512-bit operation into two 256-bit halves: steps of
// sixty-four values in 512-bit registers ran about a quarter slower there.
#ifndef ZELTO_X86_AVX2_DECODE_STEPS_H
#define ZELTO_X86_AVX2_DECODE_STEPS_H

#include "x86_target.h"

#if ZELTO_X86
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels.h"
#include "x86_stores.h"

namespace zelto::detail {

struct avx2_decode_steps {
    static constexpr std::ptrdiff_t step = 32;
    using running_t = __m256i;

    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i broadcast(std::uint32_t v) {
        return _mm256_set1_epi32(static_cast<int>(v));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) std::uint32_t first(__m256i x) {
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(x)));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i last_lane(__m256i x) {
        return _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) std::uint32_t markers(const std::uint8_t* in) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(marker8)))));
    }

    // Sixteen bytes as int16, each 128-bit lane (eight bytes) prefix-summed:
    // within each 64-bit quarter by bit shifts, which leave the shuffle
    // units free, then the low quarter's last sum added to the high one.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i sums_of_eights(const std::uint8_t* p) {
        const __m256i last_of_low_quarter = _mm256_setr_epi8(
            -1, -1, -1, -1, -1, -1, -1, -1, 6, 7, 6, 7, 6, 7, 6, 7,  //
            -1, -1, -1, -1, -1, -1, -1, -1, 6, 7, 6, 7, 6, 7, 6, 7);
        __m256i x = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x = _mm256_add_epi16(x, _mm256_slli_epi64(x, 16));
        x = _mm256_add_epi16(x, _mm256_slli_epi64(x, 32));
        return _mm256_add_epi16(x, _mm256_shuffle_epi8(x, last_of_low_quarter));
    }

    // Four groups of eight values, each prefix-summed on its own; the
    // groups' totals carry them onto the running value. Only the additions
    // of the carries lie on the chain from one step to the next.
    template <bool streaming>
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2)
    __m256i put_shorts(const std::uint8_t* in, std::uint8_t* out, __m256i running) {
        const __m256i lo = sums_of_eights(in);
        const __m256i hi = sums_of_eights(in + 16);
        const __m256i w0 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(lo));
        const __m256i w1 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(lo, 1));
        const __m256i w2 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(hi));
        const __m256i w3 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(hi, 1));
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

};

}  // namespace zelto::detail

#endif  // ZELTO_X86
#endif  // ZELTO_X86_AVX2_DECODE_STEPS_H
