// SSE4.1 kernel: sixteen records a step while they are all short.
#include "byte_order.h"
#include "kernels.h"
#include "x86_medium_groups.h"
#include "x86_target.h"

#if ZELTO_X86
#include <immintrin.h>

namespace zelto::detail {
namespace {

// Inclusive prefix sum of eight int16 lanes.
ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) __m128i prefix_sum_epi16(__m128i x) {
    x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
    return _mm_add_epi16(x, _mm_slli_si128(x, 8));
}

ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) __m128i last_lane(__m128i x) {
    return _mm_shuffle_epi32(x, 0xFF);
}

}  // namespace

ZELTO_TARGET(ZELTO_ISA_SSE41) bool decode_sse41(decode_cursor& c) noexcept {
    constexpr std::ptrdiff_t step = 16;  // stream bytes read, values written
    const __m128i marker = _mm_set1_epi8(static_cast<char>(marker8));
    __m128i running = _mm_set1_epi32(static_cast<int>(c.running));

    while (c.in_end - c.in >= step && c.out_end - c.out >= 4 * step) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.in));
        const unsigned markers = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, marker)));

        // Take all sixteen bytes as short records; the lanes from the first
        // marker on are wrong but are overwritten by the following steps.
        // Sums of eight bytes fit in int16 (|sum| <= 8 * 128).
        const __m128i lo = prefix_sum_epi16(_mm_cvtepi8_epi16(bytes));
        const __m128i hi = prefix_sum_epi16(_mm_cvtepi8_epi16(_mm_srli_si128(bytes, 8)));
        const __m128i v0 = _mm_add_epi32(_mm_cvtepi16_epi32(lo), running);
        const __m128i v1 = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(lo, 8)), running);
        const __m128i mid = last_lane(v1);
        const __m128i v2 = _mm_add_epi32(_mm_cvtepi16_epi32(hi), mid);
        const __m128i v3 = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(hi, 8)), mid);
        auto* out = reinterpret_cast<__m128i*>(c.out);
        _mm_storeu_si128(out + 0, v0);
        _mm_storeu_si128(out + 1, v1);
        _mm_storeu_si128(out + 2, v2);
        _mm_storeu_si128(out + 3, v3);

        if (markers == 0) {
            running = last_lane(v3);
            c.in += step;
            c.out += 4 * step;
            continue;
        }
        const unsigned shorts = static_cast<unsigned>(__builtin_ctz(markers));
        c.running = shorts == 0 ? static_cast<std::uint32_t>(_mm_cvtsi128_si32(running))
                                : load_le32(c.out + 4 * (shorts - 1));
        c.in += shorts;
        c.out += 4 * shorts;
        if (!decode_one_scalar(c)) return false;
        running = _mm_set1_epi32(static_cast<int>(c.running));
    }
    c.running = static_cast<std::uint32_t>(_mm_cvtsi128_si32(running));
    return decode_scalar(c);
}

ZELTO_TARGET(ZELTO_ISA_SSE41) bool encode_sse41(encode_cursor& c) noexcept {
    constexpr std::ptrdiff_t step = 16;  // values read
    // A block of short or medium records takes at most 48 bytes, but the
    // last group's store writes 16 bytes from up to 36 bytes in.
    constexpr std::ptrdiff_t room = 64;
    __m128i previous = _mm_set1_epi32(static_cast<int>(c.previous));

    while (c.in_end - c.in >= 4 * step && c.out_end - c.out >= room) {
        const auto* in = reinterpret_cast<const __m128i*>(c.in);
        const __m128i v0 = _mm_loadu_si128(in + 0);
        const __m128i v1 = _mm_loadu_si128(in + 1);
        const __m128i v2 = _mm_loadu_si128(in + 2);
        const __m128i v3 = _mm_loadu_si128(in + 3);
        // each lane minus the lane before it, wrapping
        const __m128i d0 = _mm_sub_epi32(v0, _mm_alignr_epi8(v0, previous, 12));
        const __m128i d1 = _mm_sub_epi32(v1, _mm_alignr_epi8(v1, v0, 12));
        const __m128i d2 = _mm_sub_epi32(v2, _mm_alignr_epi8(v2, v1, 12));
        const __m128i d3 = _mm_sub_epi32(v3, _mm_alignr_epi8(v3, v2, 12));

        const __m128i all_short =
            _mm_and_si128(_mm_and_si128(short_lanes(d0), short_lanes(d1)),
                          _mm_and_si128(short_lanes(d2), short_lanes(d3)));
        if (_mm_movemask_epi8(all_short) == 0xFFFF) {
            // Saturating packs are exact here: every lane is within int8.
            const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(d0, d1),
                                                  _mm_packs_epi32(d2, d3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c.out), bytes);
            c.out += step;
        } else {
            const __m128i all_medium =
                _mm_and_si128(_mm_and_si128(medium_lanes(d0), medium_lanes(d1)),
                              _mm_and_si128(medium_lanes(d2), medium_lanes(d3)));
            if (_mm_movemask_epi8(all_medium) == 0xFFFF) {
                c.out = put_short_or_medium_group(c.out, d0);
                c.out = put_short_or_medium_group(c.out, d1);
                c.out = put_short_or_medium_group(c.out, d2);
                c.out = put_short_or_medium_group(c.out, d3);
            } else {
                c.previous = static_cast<std::uint32_t>(_mm_extract_epi32(previous, 3));
                if (!encode_some_scalar(c, step)) return false;
                previous = v3;
                continue;
            }
        }
        previous = v3;
        c.in += 4 * step;
    }
    c.previous = static_cast<std::uint32_t>(_mm_extract_epi32(previous, 3));
    return encode_scalar(c);
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
