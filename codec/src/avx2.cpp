// AVX2 kernel: thirty-two records a step while they are all short.
#include "byte_order.h"
#include "kernels.h"
#include "x86_medium_groups.h"
#include "x86_target.h"

#if ZELTO_X86
#include <immintrin.h>

namespace zelto::detail {
namespace {

// Sixteen sign-extended bytes, prefix-summed as int16: within each 128-bit
// lane by shifts, then the low lane's total added to the high lane. Sums
// of sixteen bytes fit in int16 (|sum| <= 16 * 128).
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i prefix_sums_of_bytes(__m128i bytes) {
    __m256i x = _mm256_cvtepi8_epi16(bytes);
    x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));
    x = _mm256_add_epi16(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
    // each lane's last int16 everywhere in that lane, then the low lane's
    // copy moved to the high lane and zeros to the low one
    const __m256i broadcast_last = _mm256_set1_epi16(0x0F0E);
    const __m256i lane_totals = _mm256_shuffle_epi8(x, broadcast_last);
    return _mm256_add_epi16(x, _mm256_permute2x128_si256(lane_totals, lane_totals, 0x08));
}

ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i last_lane(__m256i x) {
    return _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7));
}

// [previous lane 7, v0 .. v6]: each lane of v preceded by its neighbour.
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i shifted_in(__m256i v, __m256i previous) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(previous, v, 0x21), 12);
}

}  // namespace

ZELTO_TARGET(ZELTO_ISA_AVX2) bool decode_avx2(decode_cursor& c) noexcept {
    constexpr std::ptrdiff_t step = 32;  // stream bytes read, values written
    const __m256i marker = _mm256_set1_epi8(static_cast<char>(marker8));
    __m256i running = _mm256_set1_epi32(static_cast<int>(c.running));

    while (c.in_end - c.in >= step && c.out_end - c.out >= 4 * step) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.in));
        const auto markers = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, marker)));

        // All 32 bytes taken as short records; lanes from the first marker
        // on are wrong and are overwritten by the following steps.
        auto* out = reinterpret_cast<__m256i*>(c.out);
        const __m256i lo = prefix_sums_of_bytes(_mm256_castsi256_si128(bytes));
        const __m256i v0 = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(lo)), running);
        const __m256i v1 = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(lo, 1)), running);
        const __m256i mid = last_lane(v1);
        const __m256i hi = prefix_sums_of_bytes(_mm256_extracti128_si256(bytes, 1));
        const __m256i v2 = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(hi)), mid);
        const __m256i v3 = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(hi, 1)), mid);
        _mm256_storeu_si256(out + 0, v0);
        _mm256_storeu_si256(out + 1, v1);
        _mm256_storeu_si256(out + 2, v2);
        _mm256_storeu_si256(out + 3, v3);

        if (markers == 0) {
            running = last_lane(v3);
            c.in += step;
            c.out += 4 * step;
            continue;
        }
        const unsigned shorts = static_cast<unsigned>(__builtin_ctz(markers));
        c.in += shorts;
        c.out += 4 * shorts;
        c.running = shorts == 0 ? static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(running)))
                                : load_le32(c.out - 4);
        if (!decode_one_scalar(c)) return false;
        running = _mm256_set1_epi32(static_cast<int>(c.running));
    }
    c.running = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(running)));
    return decode_scalar(c);
}

ZELTO_TARGET(ZELTO_ISA_AVX2) bool encode_avx2(encode_cursor& c) noexcept {
    constexpr std::ptrdiff_t step = 16;  // values read
    constexpr std::ptrdiff_t room = 64;  // see encode_sse41
    __m256i previous = _mm256_set1_epi32(static_cast<int>(c.previous));

    while (c.in_end - c.in >= 4 * step && c.out_end - c.out >= room) {
        const auto* in = reinterpret_cast<const __m256i*>(c.in);
        const __m256i v0 = _mm256_loadu_si256(in + 0);
        const __m256i v1 = _mm256_loadu_si256(in + 1);
        const __m256i d0 = _mm256_sub_epi32(v0, shifted_in(v0, previous));
        const __m256i d1 = _mm256_sub_epi32(v1, shifted_in(v1, v0));
        const __m128i d00 = _mm256_castsi256_si128(d0), d01 = _mm256_extracti128_si256(d0, 1);
        const __m128i d10 = _mm256_castsi256_si128(d1), d11 = _mm256_extracti128_si256(d1, 1);

        const __m256i biased0 = _mm256_add_epi32(d0, _mm256_set1_epi32(127));
        const __m256i biased1 = _mm256_add_epi32(d1, _mm256_set1_epi32(127));
        const __m256i limit = _mm256_set1_epi32(254);
        const __m256i all_short =
            _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(biased0, limit), biased0),
                             _mm256_cmpeq_epi32(_mm256_min_epu32(biased1, limit), biased1));
        if (_mm256_movemask_epi8(all_short) == -1) {
            // int16 quads [d0 0-3, d1 0-3, d0 4-7, d1 4-7] put in order,
            // then bytes; every lane is within int8, so saturation is exact.
            const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(d0, d1), 0xD8);
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(words, words), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c.out), _mm256_castsi256_si128(bytes));
            c.out += step;
        } else if (_mm_movemask_epi8(_mm_and_si128(
                       _mm_and_si128(medium_lanes(d00), medium_lanes(d01)),
                       _mm_and_si128(medium_lanes(d10), medium_lanes(d11)))) == 0xFFFF) {
            c.out = put_short_or_medium_group(c.out, d00);
            c.out = put_short_or_medium_group(c.out, d01);
            c.out = put_short_or_medium_group(c.out, d10);
            c.out = put_short_or_medium_group(c.out, d11);
        } else {
            c.previous = static_cast<std::uint32_t>(_mm256_extract_epi32(previous, 7));
            if (!encode_some_scalar(c, step)) return false;
            previous = v1;
            continue;
        }
        previous = v1;
        c.in += 4 * step;
    }
    c.previous = static_cast<std::uint32_t>(_mm256_extract_epi32(previous, 7));
    return encode_scalar(c);
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
