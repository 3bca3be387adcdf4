// AVX-512BW kernel: sixty-four values a step while the records are all
// short, the shared mixed-record paths otherwise.
#include "byte_order.h"
#include "kernels.h"
#include "x86_medium_groups.h"
#include "x86_mixed_records.h"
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

// Inclusive prefix sum of sixteen int32 lanes; valignd over zeros shifts
// the lanes up.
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

ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) std::uint32_t first_lane(__m512i x) {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(x)));
}

// Prefix sums of the sixteen bytes at p taken as short records.
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m512i sums_of_bytes(const std::uint8_t* p) {
    return prefix_sum_epi32(
        _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

}  // namespace

ZELTO_TARGET(ZELTO_ISA_AVX512BW) bool decode_avx512bw(decode_cursor& c) noexcept {
    constexpr std::ptrdiff_t step = 64;  // stream bytes read, values written
    const __m512i marker = _mm512_set1_epi8(static_cast<char>(marker8));
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_end = c.in_end;
    std::uint8_t* out = c.out;
    std::uint8_t* const out_end = c.out_end;
    __m512i running = _mm512_set1_epi32(static_cast<int>(c.running));

    while (in_end - in >= step && out_end - out >= 4 * step) {
        const __m512i bytes = _mm512_loadu_si512(in);
        const std::uint64_t markers = _mm512_cmpeq_epi8_mask(bytes, marker);

        // All 64 bytes taken as short records: lanes from the first marker
        // on are wrong, and later steps overwrite them. The quarters' sums
        // do not depend on the running value, so only adding it is serial.
        const __m512i v0 = _mm512_add_epi32(sums_of_bytes(in + 0), running);
        const __m512i v1 = _mm512_add_epi32(sums_of_bytes(in + 16), last_lane(v0));
        const __m512i v2 = _mm512_add_epi32(sums_of_bytes(in + 32), last_lane(v1));
        const __m512i v3 = _mm512_add_epi32(sums_of_bytes(in + 48), last_lane(v2));
        _mm512_storeu_si512(out, v0);
        _mm512_storeu_si512(out + 64, v1);
        _mm512_storeu_si512(out + 128, v2);
        _mm512_storeu_si512(out + 192, v3);

        if (markers == 0) {
            running = last_lane(v3);
            in += step;
            out += 4 * step;
            continue;
        }
        const unsigned shorts = static_cast<unsigned>(__builtin_ctzll(markers));
        if (!decode_from_marker(c, in, out, shorts, first_lane(running))) return false;
        running = _mm512_set1_epi32(static_cast<int>(c.running));
    }
    c.in = in;
    c.out = out;
    c.running = first_lane(running);
    return decode_scalar(c);
}

ZELTO_TARGET(ZELTO_ISA_AVX512BW) bool encode_avx512bw(encode_cursor& c) noexcept {
    constexpr std::ptrdiff_t step = 16;  // values read a block
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_end = c.in_end;
    std::uint8_t* out = c.out;
    std::uint8_t* const out_end = c.out_end;
    __m512i previous = _mm512_set1_epi32(static_cast<int>(c.previous));

    std::size_t scalar_run = static_cast<std::size_t>(step);

    while (in_end - in >= 4 * (step + values_after_block) && out_end - out >= block_room) {
        const __m512i v = _mm512_loadu_si512(in);
        // [previous lane 15, v0 .. v14]
        const __m512i d = _mm512_sub_epi32(v, _mm512_alignr_epi32(v, previous, 15));
        const __mmask16 shorts = _mm512_cmple_epu32_mask(
            _mm512_add_epi32(d, _mm512_set1_epi32(127)), _mm512_set1_epi32(254));
        const __mmask16 mediums = _mm512_cmple_epu32_mask(
            _mm512_add_epi32(d, _mm512_set1_epi32(32767)), _mm512_set1_epi32(65534));
        if (shorts == 0xFFFF) {
            // every lane is within int8, so truncation is exact
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(d));
            out += step;
        } else if (mediums == 0xFFFF) {
            out = put_short_or_medium_group(out, _mm512_extracti32x4_epi32(d, 0));
            out = put_short_or_medium_group(out, _mm512_extracti32x4_epi32(d, 1));
            out = put_short_or_medium_group(out, _mm512_extracti32x4_epi32(d, 2));
            out = put_short_or_medium_group(out, _mm512_extracti32x4_epi32(d, 3));
        } else {
            const auto last = first_lane(last_lane(previous));
            if (!encode_long_block(c, in, out, last, scalar_run)) return false;
            previous = _mm512_set1_epi32(static_cast<int>(c.previous));
            continue;
        }
        scalar_run = static_cast<std::size_t>(step);
        previous = v;
        in += 4 * step;
    }
    c.in = in;
    c.out = out;
    c.previous = first_lane(last_lane(previous));
    return encode_scalar(c);
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
