// Decoding a stretch where short and medium records mix, eight stream bytes
// a step: the positions of 0x80 among the first eight bytes fix where every
// record starts (a marker opens a medium record, whose two payload bytes
// are skipped whatever they hold), so a table indexed by that 8-bit mask
// says how to gather the records' differences into int16 lanes.
#ifndef ZELTO_X86_MIXED_RECORDS_H
#define ZELTO_X86_MIXED_RECORDS_H

#include "target.h"

#if ZELTO_X86
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "../byte_order.h"
#include "../kernels.h"

namespace zelto::detail {

struct window_layout {
    // int16 lane j gets bytes gather[2j], gather[2j+1]: a short record's
    // byte and a zero, or a medium record's two payload bytes
    alignas(16) std::uint8_t gather[16];
    // 0x0080 in the lanes of short records, where x ^ 0x80 - 0x80
    // sign-extends the byte; 0 in the others
    alignas(16) std::uint16_t sign[8];
    std::uint8_t start[8];  // stream offset of record j
    std::uint8_t records;   // records that start in the first eight bytes
    std::uint8_t length;    // bytes they take: 8, 9 or 10
};

struct window_layouts {
    window_layout by_markers[256];
};

constexpr window_layouts make_window_layouts() {
    window_layouts t{};
    for (unsigned markers = 0; markers < 256; ++markers) {
        window_layout& w = t.by_markers[markers];
        unsigned pos = 0, j = 0;
        while (pos < 8) {
            w.start[j] = static_cast<std::uint8_t>(pos);
            if ((markers >> pos) & 1u) {
                w.gather[2 * j] = static_cast<std::uint8_t>(pos + 1);
                w.gather[2 * j + 1] = static_cast<std::uint8_t>(pos + 2);
                w.sign[j] = 0;
                pos += 3;
            } else {
                w.gather[2 * j] = static_cast<std::uint8_t>(pos);
                w.gather[2 * j + 1] = 0x80;  // pshufb: zero
                w.sign[j] = 0x80;
                pos += 1;
            }
            ++j;
        }
        w.records = static_cast<std::uint8_t>(j);
        w.length = static_cast<std::uint8_t>(pos);
        for (; j < 8; ++j) {
            w.start[j] = w.length;
            w.gather[2 * j] = w.gather[2 * j + 1] = 0x80;
        }
    }
    return t;
}

// Internal linkage, like medium_group_layouts.
constexpr window_layouts mixed_window_layouts = make_window_layouts();

// Decodes records from a marker at c.in onwards, until sixteen short
// records in a row show that the wide loop can take over again, until a
// record starts at or past `stop`, or until the margins (16 stream bytes
// readable, 8 values writable) run out. Long records go through the scalar
// kernel, and so does every record while they come one after the other
// (full-range data). Returns false when the stream ends inside a record;
// `c` then stands after the last whole one.
ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41)
bool decode_mixed_records(decode_cursor& c, const std::uint8_t* stop) {
    const __m128i marker = _mm_set1_epi8(static_cast<char>(marker8));
    const __m128i long_field = _mm_set1_epi16(static_cast<short>(marker16));
    // A copy whose address is never taken stays in registers; stores
    // through `out` could otherwise alias the cursor's fields.
    decode_cursor at = c;

    while (at.in < stop && at.in_end - at.in >= 16 && at.out_end - at.out >= 32) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at.in));
        const unsigned window_markers =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, marker)));
        // Sixteen short records ahead: the wide loop is faster from here.
        if (window_markers == 0) break;
        const window_layout& w = mixed_window_layouts.by_markers[window_markers & 0xFFu];

        __m128i diffs = _mm_shuffle_epi8(
            bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(w.gather)));
        const __m128i sign = _mm_load_si128(reinterpret_cast<const __m128i*>(w.sign));
        diffs = _mm_sub_epi16(_mm_xor_si128(diffs, sign), sign);
        // A medium field of 0x8000 opens a long record: stop before it.
        // Short lanes are within -128..127, so they never match.
        const unsigned longs = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(diffs, long_field)));
        const unsigned records = longs ? static_cast<unsigned>(__builtin_ctz(longs)) / 2 : w.records;

        // inclusive prefix sums in 32 bits: eight medium differences can
        // exceed int16
        __m128i lo = _mm_cvtepi16_epi32(diffs);
        __m128i hi = _mm_cvtepi16_epi32(_mm_srli_si128(diffs, 8));
        lo = _mm_add_epi32(lo, _mm_slli_si128(lo, 4));
        lo = _mm_add_epi32(_mm_add_epi32(lo, _mm_slli_si128(lo, 8)),
                           _mm_set1_epi32(static_cast<int>(at.running)));
        hi = _mm_add_epi32(hi, _mm_slli_si128(hi, 4));
        hi = _mm_add_epi32(_mm_add_epi32(hi, _mm_slli_si128(hi, 8)), _mm_shuffle_epi32(lo, 0xFF));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at.out), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at.out + 16), hi);

        at.out += 4 * records;
        if (records != 0) at.running = load_le32(at.out - 4);
        if (!longs) {
            at.in += w.length;
            continue;
        }
        // scalar through the long record and any records that follow it
        // while each opens with a marker
        at.in += w.start[records];
        c = at;
        if (!decode_scalar_marked(c)) return false;
        at = c;
    }
    c = at;
    return true;
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
#endif  // ZELTO_X86_MIXED_RECORDS_H
