// AVX2 kernel: thirty-two values a step while the records are all short,
// the shared mixed-record paths otherwise.
#include "byte_order.h"
#include "kernels.h"
#include "x86_medium_groups.h"
#include "x86_mixed_records.h"
#include "x86_target.h"

#if ZELTO_X86
#include <immintrin.h>

namespace zelto::detail {
namespace {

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

ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) std::uint32_t first_lane(__m256i x) {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(x)));
}

// [previous lane 7, v0 .. v6]: each lane of v preceded by its neighbour.
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i shifted_in(__m256i v, __m256i previous) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(previous, v, 0x21), 12);
}

ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) __m256i widened(__m128i int16s, __m256i base) {
    return _mm256_add_epi32(_mm256_cvtepi16_epi32(int16s), base);
}

}  // namespace

ZELTO_TARGET(ZELTO_ISA_AVX2) bool decode_avx2(decode_cursor& c) noexcept {
    constexpr std::ptrdiff_t step = 32;  // stream bytes read, values written
    const __m256i marker = _mm256_set1_epi8(static_cast<char>(marker8));
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_end = c.in_end;
    std::uint8_t* out = c.out;
    std::uint8_t* const out_end = c.out_end;
    __m256i running = _mm256_set1_epi32(static_cast<int>(c.running));

    while (in_end - in >= step && out_end - out >= 4 * step) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const auto markers = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, marker)));

        // All 32 bytes taken as short records: lanes from the first marker
        // on are wrong, and later steps overwrite them.
        const __m256i lo = prefix_sums_of_bytes(in);
        const __m256i hi = prefix_sums_of_bytes(in + 16);
        const __m256i v0 = widened(_mm256_castsi256_si128(lo), running);
        const __m256i v1 = widened(_mm256_extracti128_si256(lo, 1), running);
        const __m256i mid = last_lane(v1);
        const __m256i v2 = widened(_mm256_castsi256_si128(hi), mid);
        const __m256i v3 = widened(_mm256_extracti128_si256(hi, 1), mid);
        auto* values = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(values + 0, v0);
        _mm256_storeu_si256(values + 1, v1);
        _mm256_storeu_si256(values + 2, v2);
        _mm256_storeu_si256(values + 3, v3);

        if (markers == 0) {
            running = last_lane(v3);
            in += step;
            out += 4 * step;
            continue;
        }
        const unsigned shorts = static_cast<unsigned>(__builtin_ctz(markers));
        if (!decode_from_marker(c, in, out, shorts, first_lane(running))) return false;
        running = _mm256_set1_epi32(static_cast<int>(c.running));
    }
    c.in = in;
    c.out = out;
    c.running = first_lane(running);
    return decode_scalar(c);
}

ZELTO_TARGET(ZELTO_ISA_AVX2) bool encode_avx2(encode_cursor& c) noexcept {
    constexpr std::ptrdiff_t step = 16;  // values read a block
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_end = c.in_end;
    std::uint8_t* out = c.out;
    std::uint8_t* const out_end = c.out_end;
    __m256i previous = _mm256_set1_epi32(static_cast<int>(c.previous));
    const __m256i short_bias = _mm256_set1_epi32(127);
    const __m256i short_limit = _mm256_set1_epi32(254);

    std::size_t scalar_run = static_cast<std::size_t>(step);

    while (in_end - in >= 4 * (step + values_after_block) && out_end - out >= block_room) {
        const auto* numbers = reinterpret_cast<const __m256i*>(in);
        const __m256i v0 = _mm256_loadu_si256(numbers + 0);
        const __m256i v1 = _mm256_loadu_si256(numbers + 1);
        const __m256i d0 = _mm256_sub_epi32(v0, shifted_in(v0, previous));
        const __m256i d1 = _mm256_sub_epi32(v1, shifted_in(v1, v0));

        const __m256i biased0 = _mm256_add_epi32(d0, short_bias);
        const __m256i biased1 = _mm256_add_epi32(d1, short_bias);
        const __m256i all_short = _mm256_and_si256(
            _mm256_cmpeq_epi32(_mm256_min_epu32(biased0, short_limit), biased0),
            _mm256_cmpeq_epi32(_mm256_min_epu32(biased1, short_limit), biased1));
        const __m128i d00 = _mm256_castsi256_si128(d0), d01 = _mm256_extracti128_si256(d0, 1);
        const __m128i d10 = _mm256_castsi256_si128(d1), d11 = _mm256_extracti128_si256(d1, 1);
        if (_mm256_movemask_epi8(all_short) == -1) {
            // int16 quads [d0 0-3, d1 0-3, d0 4-7, d1 4-7] put in order,
            // then bytes; every lane is within int8, so saturation is exact
            const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(d0, d1), 0xD8);
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(words, words), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
            out += step;
        } else if (_mm_movemask_epi8(_mm_and_si128(
                       _mm_and_si128(medium_lanes(d00), medium_lanes(d01)),
                       _mm_and_si128(medium_lanes(d10), medium_lanes(d11)))) == 0xFFFF) {
            out = put_short_or_medium_group(out, d00);
            out = put_short_or_medium_group(out, d01);
            out = put_short_or_medium_group(out, d10);
            out = put_short_or_medium_group(out, d11);
        } else {
            const auto last = static_cast<std::uint32_t>(_mm256_extract_epi32(previous, 7));
            if (!encode_long_block(c, in, out, last, scalar_run)) return false;
            previous = _mm256_set1_epi32(static_cast<int>(c.previous));
            continue;
        }
        scalar_run = static_cast<std::size_t>(step);
        previous = v1;
        in += 4 * step;
    }
    c.in = in;
    c.out = out;
    c.previous = static_cast<std::uint32_t>(_mm256_extract_epi32(previous, 7));
    return encode_scalar(c);
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
