// AVX-512BW kernel: sixty-four records a step while they are all short.
#include "byte_order.h"
#include "kernels.h"
#include "x86_medium_groups.h"
#include "x86_target.h"

#if ZELTO_X86
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 intrinsics start from an undefined register, which
// its flow analysis reports once they are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace zelto::detail {
namespace {

// Inclusive prefix sum of sixteen int32 lanes: shifting x up by s lanes is
// valignd of x over zeros.
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m512i prefix_sum_epi32(__m512i x) {
    const __m512i zero = _mm512_setzero_si512();
    x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 15));
    x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 14));
    x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 12));
    return _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 8));
}

ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m512i last_lane(__m512i x) {
    return _mm512_permutexvar_epi32(_mm512_set1_epi32(15), x);
}

}  // namespace

ZELTO_TARGET(ZELTO_ISA_AVX512BW) bool decode_avx512bw(decode_cursor& c) noexcept {
    constexpr std::ptrdiff_t step = 64;  // stream bytes read, values written
    const __m512i marker = _mm512_set1_epi8(static_cast<char>(marker8));
    __m512i running = _mm512_set1_epi32(static_cast<int>(c.running));

    while (c.in_end - c.in >= step && c.out_end - c.out >= 4 * step) {
        const __m512i bytes = _mm512_loadu_si512(c.in);
        const std::uint64_t markers = _mm512_cmpeq_epi8_mask(bytes, marker);

        // All 64 bytes taken as short records; lanes from the first marker
        // on are wrong and are overwritten by the following steps. The
        // quarter sums are independent of the running value, which is
        // added afterwards, so only that addition is serial.
        const __m512i s0 = prefix_sum_epi32(_mm512_cvtepi8_epi32(_mm512_extracti32x4_epi32(bytes, 0)));
        const __m512i s1 = prefix_sum_epi32(_mm512_cvtepi8_epi32(_mm512_extracti32x4_epi32(bytes, 1)));
        const __m512i s2 = prefix_sum_epi32(_mm512_cvtepi8_epi32(_mm512_extracti32x4_epi32(bytes, 2)));
        const __m512i s3 = prefix_sum_epi32(_mm512_cvtepi8_epi32(_mm512_extracti32x4_epi32(bytes, 3)));
        const __m512i v0 = _mm512_add_epi32(s0, running);
        const __m512i v1 = _mm512_add_epi32(s1, last_lane(v0));
        const __m512i v2 = _mm512_add_epi32(s2, last_lane(v1));
        const __m512i v3 = _mm512_add_epi32(s3, last_lane(v2));
        _mm512_storeu_si512(c.out, v0);
        _mm512_storeu_si512(c.out + 64, v1);
        _mm512_storeu_si512(c.out + 128, v2);
        _mm512_storeu_si512(c.out + 192, v3);

        if (markers == 0) {
            running = last_lane(v3);
            c.in += step;
            c.out += 4 * step;
            continue;
        }
        const unsigned shorts = static_cast<unsigned>(__builtin_ctzll(markers));
        c.in += shorts;
        c.out += 4 * shorts;
        c.running = shorts == 0 ? static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(running)))
                                : load_le32(c.out - 4);
        if (!decode_one_scalar(c)) return false;
        running = _mm512_set1_epi32(static_cast<int>(c.running));
    }
    c.running = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(running)));
    return decode_scalar(c);
}

ZELTO_TARGET(ZELTO_ISA_AVX512BW) bool encode_avx512bw(encode_cursor& c) noexcept {
    constexpr std::ptrdiff_t step = 16;  // values read
    constexpr std::ptrdiff_t room = 64;  // see encode_sse41
    __m512i previous = _mm512_set1_epi32(static_cast<int>(c.previous));

    while (c.in_end - c.in >= 4 * step && c.out_end - c.out >= room) {
        const __m512i v = _mm512_loadu_si512(c.in);
        // [previous lane 15, v0 .. v14]
        const __m512i d = _mm512_sub_epi32(v, _mm512_alignr_epi32(v, previous, 15));
        const __m512i biased = _mm512_add_epi32(d, _mm512_set1_epi32(127));
        if (_mm512_cmple_epu32_mask(biased, _mm512_set1_epi32(254)) == 0xFFFF) {
            // every lane is within int8, so truncation is exact
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c.out), _mm512_cvtepi32_epi8(d));
            c.out += step;
        } else if (_mm512_cmple_epu32_mask(_mm512_add_epi32(d, _mm512_set1_epi32(32767)),
                                           _mm512_set1_epi32(65534)) == 0xFFFF) {
            c.out = put_short_or_medium_group(c.out, _mm512_extracti32x4_epi32(d, 0));
            c.out = put_short_or_medium_group(c.out, _mm512_extracti32x4_epi32(d, 1));
            c.out = put_short_or_medium_group(c.out, _mm512_extracti32x4_epi32(d, 2));
            c.out = put_short_or_medium_group(c.out, _mm512_extracti32x4_epi32(d, 3));
        } else {
            c.previous = static_cast<std::uint32_t>(_mm_cvtsi128_si32(
                _mm512_castsi512_si128(last_lane(previous))));
            if (!encode_some_scalar(c, step)) return false;
            previous = v;
            continue;
        }
        previous = v;
        c.in += 4 * step;
    }
    c.previous = static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm512_castsi512_si128(last_lane(previous))));
    return encode_scalar(c);
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
