// Encoding differences that are each short or medium by byte shuffles and
// tables indexed by the lanes' forms: four a 128-bit shuffle, by which
// lanes are medium, from lanes that each hold a medium record's bytes (a
// short record takes the second); or eight a 256-bit one, by which lanes
// are short, from the differences packed to int16 with the markers ORed
// in.
// The encoders classify a whole block at their vectors' width first.
#ifndef ZELTO_X86_MEDIUM_GROUPS_H
#define ZELTO_X86_MEDIUM_GROUPS_H

#include "target.h"

#if ZELTO_X86
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "../kernels.h"

namespace zelto::detail {

struct group_layout {
    alignas(16) std::uint8_t gather[16];  // byte shuffle control
    std::uint8_t length;                  // bytes of the four records
};

struct group_layouts {
    group_layout by_medium_lanes[16];
};

// Bit i of the index set: lane i is a medium record, bytes 80 lo hi, taken
// from bytes 4i..4i+2 of the lane words (see medium_words); otherwise a
// short record, its difference's low byte, byte 4i+1 of the same word, so
// that no blend puts the differences into the short lanes.
constexpr group_layouts make_group_layouts() {
    group_layouts t{};
    for (unsigned mask = 0; mask < 16; ++mask) {
        unsigned n = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            // a medium record's bytes 0-2 of the lane word, a short one's byte 1
            const bool medium = (mask >> lane) & 1u;
            const unsigned first = medium ? 0u : 1u, end = medium ? 3u : 2u;
            for (unsigned b = first; b < end; ++b) {
                t.by_medium_lanes[mask].gather[n++] =
                    static_cast<std::uint8_t>(4 * lane + b);
            }
        }
        t.by_medium_lanes[mask].length = static_cast<std::uint8_t>(n);
        for (; n < 16; ++n) t.by_medium_lanes[mask].gather[n] = 0x80;
    }
    return t;
}

// Internal linkage: a copy per kernel file, and no symbol that would keep
// the library from unloading.
constexpr group_layouts medium_group_layouts = make_group_layouts();

// Eight records one after another in a 32-byte register, from eight
// differences packed to int16 (sixteen bytes) and copied to both 128-bit
// lanes, taken by one shuffle and an OR: the shuffle gathers a short
// difference's low byte, or a medium one's zero (0x80 index) and its two
// bytes, and the OR writes 0x80 over each medium record's zero. Bit i of
// the index is set where difference i is short, as a sign mask gives it.
// Building each record's bytes first (a shift, an OR and a blend) cost
// more, and the compiler made its constants anew in every block.
struct octet_layouts {
    alignas(32) std::uint8_t gather[256][32];
    alignas(32) std::uint8_t markers[256][32];
    std::uint8_t length[256];  // bytes of the eight records
};

constexpr octet_layouts make_octet_layouts() {
    octet_layouts t{};
    for (unsigned shorts = 0; shorts < 256; ++shorts) {
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            const auto low = static_cast<std::uint8_t>(2 * lane);
            if (!((shorts >> lane) & 1u)) {
                t.gather[shorts][n] = 0x80;
                t.markers[shorts][n] = static_cast<std::uint8_t>(marker8);
                t.gather[shorts][n + 1] = low;
                t.gather[shorts][n + 2] = static_cast<std::uint8_t>(low + 1);
                n += 3;
            } else {
                t.gather[shorts][n++] = low;
            }
        }
        t.length[shorts] = static_cast<std::uint8_t>(n);
        for (unsigned i = n; i < 32; ++i) t.gather[shorts][i] = 0x80;
    }
    return t;
}

constexpr octet_layouts medium_octet_layouts = make_octet_layouts();

// When an encoder starts a block of sixteen values. A block of short or
// medium records takes at most 48 bytes, but its last group's store reaches
// 16 bytes from up to 36 bytes in, spilling up to 12 bytes past its records.
// The encoder writes exactly the records it reports, so what follows must
// cover the spill: with 80 bytes of room at least 32 are left after the
// block, and with a further sixteen values to come, the records after it
// take at least 16 bytes, or all but the last 6 of the room if it runs out.
constexpr std::ptrdiff_t block_room = 80;
constexpr std::ptrdiff_t values_after_block = 16;
// The same for put_record_octets, whose last store reaches 32 bytes from up
// to 24 bytes in (56, within the room), spilling up to 24 bytes past the
// block's records: 24 values after it take at least 24 bytes, and should
// the room run out, they cover all of it but the last 6 bytes, past the
// spill, as 32 are left after the block.
constexpr std::ptrdiff_t values_after_octets = 24;

// The bytes a medium record starts with, in each lane: 80, low byte, high
// byte (the fourth byte is never taken).
ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) __m128i medium_words(__m128i diffs) {
    return _mm_or_si128(_mm_slli_epi32(diffs, 8), _mm_set1_epi32(marker8));
}

// Writes the records of four differences at out and returns the end of what
// they take, with their bytes and forms found already, as the wider kernels
// find them for a whole block: `words` holds each lane's medium record
// bytes (see medium_words), `medium` has bit i set where lane i is a medium
// record. Stores 16 bytes whatever the records' length (at most 12), so
// out needs 16 bytes of room.
ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41)
std::uint8_t* put_record_group(std::uint8_t* out, __m128i words, unsigned medium) {
    const group_layout& layout = medium_group_layouts.by_medium_lanes[medium];
    const __m128i gather = _mm_load_si128(reinterpret_cast<const __m128i*>(layout.gather));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(words, gather));
    return out + layout.length;
}

// Writes the records of the sixteen differences in `diffs`, eight a
// register, each within -32767..32767, at out and returns the end of what
// they take; bit i of shorts[h] is set where lane i of diffs[h] is a short
// record. Each half's records are stored 32 bytes at once, the second from
// up to 24 bytes in, so out needs 56 bytes of room; what the first writes
// past its records the second overwrites, and what the second writes past
// its own, up to 24 bytes, the records after the block must
// (values_after_octets). Two stores a block, where the records of each
// 128-bit lane stored apart take four: stores are the scarcer resource.
//
// Every table load of the block comes before its first store, and the
// lengths and records pass through an empty asm so that the compiler keeps
// them there (GCC puts the second half's loads after the first half's
// stores). Zen 3 holds a load back until the stores before it know their
// addresses, and these depend on the lengths loaded; with the loads first,
// loading blocks ahead (avx2_ops::blocks_ahead) breaks the chain.
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2)
std::uint8_t* put_record_octets(std::uint8_t* out, const __m256i (&diffs)[2],
                                const unsigned (&shorts)[2]) {
    const auto* layouts = &medium_octet_layouts;
    // The pack leaves each 128-bit lane with four of each register's
    // differences; a permute of 64-bit lanes puts a register's eight in
    // order in both: one and a half operations a half, where each half
    // packed from its own two halves and copied by an insert takes three.
    const __m256i packed = _mm256_packs_epi32(diffs[0], diffs[1]);
    const __m256i halves[2] = {_mm256_permute4x64_epi64(packed, 0x88),
                               _mm256_permute4x64_epi64(packed, 0xDD)};
    __m256i records[2];
    for (int half = 0; half < 2; ++half) {
        const __m256i gather =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(layouts->gather[shorts[half]]));
        const __m256i markers =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(layouts->markers[shorts[half]]));
        records[half] = _mm256_or_si256(_mm256_shuffle_epi8(halves[half], gather), markers);
    }
    std::size_t lengths[2];
    for (int half = 0; half < 2; ++half) lengths[half] = layouts->length[shorts[half]];
    asm("" : "+r"(lengths[0]), "+r"(lengths[1]), "+x"(records[0]), "+x"(records[1]));
    for (int half = 0; half < 2; ++half) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), records[half]);
        out += lengths[half];
    }
    return out;
}

// Writes the records of four differences, each within -32767..32767, at out
// and returns the end of what they take. Stores 16 bytes whatever the
// records' length (at most 12), so out needs 16 bytes of room.
ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41)
std::uint8_t* put_short_or_medium_group(std::uint8_t* out, __m128i diffs) {
    // the magnitudes less 128: negative in the short lanes
    const __m128i excess =
        _mm_add_epi32(_mm_abs_epi32(diffs), _mm_set1_epi32(static_cast<int>(~largest_short)));
    const unsigned medium =
        static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(excess))) ^ 0xFu;
    return put_record_group(out, medium_words(diffs), medium);
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
#endif  // ZELTO_X86_MEDIUM_GROUPS_H
