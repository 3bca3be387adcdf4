// SSE4.1 kernel: sixteen values a step while the records are all short,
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

// Inclusive prefix sum of eight int16 lanes.
ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) __m128i prefix_sum_epi16(__m128i x) {
    // Shifts of 2, 4 and 8 bytes move the lanes up by one, two and four places, filling with
    // zeros, so each addition doubles how many lanes a sum covers. Eight lanes of 1 become
    // 1,2,2,2..., then 1,2,3,4,4..., then 1 to 8.
    x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
    return _mm_add_epi16(x, _mm_slli_si128(x, 8));
}

// Selector 0xFF picks lane 3 for all four places, giving a vector that can be added to a whole
// group of values.
ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) __m128i last_lane(__m128i x) {
    return _mm_shuffle_epi32(x, 0xFF);
}

ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) std::uint32_t first_lane(__m128i x) {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
}

}  // namespace

// `running` holds the last decoded value in all four lanes at the top of each step.
ZELTO_TARGET(ZELTO_ISA_SSE41) bool decode_sse41(decode_cursor& c) noexcept {
    constexpr std::ptrdiff_t step = 16;  // stream bytes read, values written
    const __m128i marker = _mm_set1_epi8(static_cast<char>(marker8));
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_end = c.in_end;
    std::uint8_t* out = c.out;
    std::uint8_t* const out_end = c.out_end;
    __m128i running = _mm_set1_epi32(static_cast<int>(c.running));

    // A step loads 16 bytes and stores 64 whatever records it finds, so both must be in bounds
    // even when few of the values turn out right.
    while (in_end - in >= step && out_end - out >= 4 * step) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const unsigned markers = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, marker)));

        // All sixteen bytes taken as short records: lanes from the first
        // marker on are wrong, and later steps overwrite them. Sums of
        // eight bytes fit in int16.
        const __m128i lo = prefix_sum_epi16(_mm_cvtepi8_epi16(bytes));
        const __m128i hi = prefix_sum_epi16(_mm_cvtepi8_epi16(_mm_srli_si128(bytes, 8)));
        const __m128i v0 = _mm_add_epi32(_mm_cvtepi16_epi32(lo), running);
        const __m128i v1 = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(lo, 8)), running);
        // The sums in `hi` start from zero at the ninth byte, so they need the eighth value as
        // their base.
        const __m128i mid = last_lane(v1);
        const __m128i v2 = _mm_add_epi32(_mm_cvtepi16_epi32(hi), mid);
        const __m128i v3 = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(hi, 8)), mid);
        auto* values = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(values + 0, v0);
        _mm_storeu_si128(values + 1, v1);
        _mm_storeu_si128(values + 2, v2);
        _mm_storeu_si128(values + 3, v3);

        if (markers == 0) {
            running = last_lane(v3);
            in += step;
            out += 4 * step;
            continue;
        }
        // The lowest set bit counts the short records before the first marker. For bytes 5, 0xFF,
        // 0x80 it is 2: the first two stored values, running + 5 and running + 4, are already
        // right.
        const unsigned shorts = static_cast<unsigned>(__builtin_ctz(markers));
        // `running` is still the value from before this step, as only the markerless branch
        // updates it.
        if (!decode_from_marker(c, in, out, shorts, first_lane(running))) return false;
        running = _mm_set1_epi32(static_cast<int>(c.running));
    }
    c.in = in;
    c.out = out;
    c.running = first_lane(running);
    return decode_scalar(c);
}

ZELTO_TARGET(ZELTO_ISA_SSE41) bool encode_sse41(encode_cursor& c) noexcept {
    constexpr std::ptrdiff_t step = 16;  // values read a block
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_end = c.in_end;
    std::uint8_t* out = c.out;
    std::uint8_t* const out_end = c.out_end;
    __m128i previous = _mm_set1_epi32(static_cast<int>(c.previous));

    std::size_t scalar_run = static_cast<std::size_t>(step);

    while (in_end - in >= 4 * (step + values_after_block) && out_end - out >= block_room) {
        const auto* numbers = reinterpret_cast<const __m128i*>(in);
        const __m128i v0 = _mm_loadu_si128(numbers + 0);
        const __m128i v1 = _mm_loadu_si128(numbers + 1);
        const __m128i v2 = _mm_loadu_si128(numbers + 2);
        const __m128i v3 = _mm_loadu_si128(numbers + 3);
        // each lane minus the lane before it, wrapping
        const __m128i d0 = _mm_sub_epi32(v0, _mm_alignr_epi8(v0, previous, 12));
        // Shifting the pair right by 12 bytes leaves v0's last lane followed by v1's first three.
        // If v0 ends in 10 and v1 is 12,11,11,20, the differences are 2,-1,0,9.
        const __m128i d1 = _mm_sub_epi32(v1, _mm_alignr_epi8(v1, v0, 12));
        const __m128i d2 = _mm_sub_epi32(v2, _mm_alignr_epi8(v2, v1, 12));
        const __m128i d3 = _mm_sub_epi32(v3, _mm_alignr_epi8(v3, v2, 12));

        const __m128i all_short =
            _mm_and_si128(_mm_and_si128(short_lanes(d0), short_lanes(d1)),
                          _mm_and_si128(short_lanes(d2), short_lanes(d3)));
        const __m128i all_medium =
            _mm_and_si128(_mm_and_si128(medium_lanes(d0), medium_lanes(d1)),
                          _mm_and_si128(medium_lanes(d2), medium_lanes(d3)));
        // The mask is 0xFFFF only if all sixteen lanes passed. A difference of -128 must fail this
        // test, since its byte would read as a marker.
        if (_mm_movemask_epi8(all_short) == 0xFFFF) {
            // Saturating packs are exact: every lane is within int8.
            const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(d0, d1),
                                                  _mm_packs_epi32(d2, d3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
            out += step;
        } else if (_mm_movemask_epi8(all_medium) == 0xFFFF) {
            // Records vary in length, so each group starts where the one before it ended.
            out = put_short_or_medium_group(out, d0);
            out = put_short_or_medium_group(out, d1);
            out = put_short_or_medium_group(out, d2);
            out = put_short_or_medium_group(out, d3);
        } else {
            // Only lane 3 of `previous` is certain to be the value before this block; after a
            // vector block the other lanes hold earlier values.
            const auto last = static_cast<std::uint32_t>(_mm_extract_epi32(previous, 3));
            if (!encode_long_block(c, in, out, last, scalar_run)) return false;
            previous = _mm_set1_epi32(static_cast<int>(c.previous));
            continue;
        }
        // A block written by either vector path ends a stretch of long ones, so the run starts
        // again from sixteen.
        scalar_run = static_cast<std::size_t>(step);
        previous = v3;
        in += 4 * step;
    }
    c.in = in;
    c.out = out;
    c.previous = static_cast<std::uint32_t>(_mm_extract_epi32(previous, 3));
    // The values left over, and an output area too small for another block, are settled record by
    // record here.
    return encode_scalar(c);
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
