// AVX-512 VBMI2 kernel: the AVX-512BW kernel's steps, with the blocks of
// mixed short and medium records decoded and encoded by byte permutes and
// compresses over a whole 64-byte block, instead of a table lookup and a
// shuffle for every window of eight bytes or group of four values.
#include "x86_target.h"

#if ZELTO_X86
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 intrinsics start from an undefined register, which
// its flow analysis reports once they are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define ZELTO_KERNEL_ISA ZELTO_ISA_AVX512VBMI2
#include "x86_avx512_ops.h"
#include "x86_kernel_loops.h"

namespace zelto::detail {
namespace {

constexpr struct byte_positions {
    alignas(64) std::uint8_t at[64];
    constexpr byte_positions() : at{} {
        for (int i = 0; i < 64; ++i) at[i] = static_cast<std::uint8_t>(i);
    }
} block_positions;

// Lane i of a pair of vectors, the first values of pairs and the second:
// the first's lane i / 2 for even i, else the second's.
alignas(64) constexpr std::int32_t pair_order[16] = {0, 16, 1, 17, 2, 18, 3, 19,
                                                     4, 20, 5, 21, 6, 22, 7, 23};

struct avx512vbmi2_ops : avx512bw_ops {
    static constexpr bool decodes_whole_blocks = true;
    // A block of short and medium records is stored as one 64-byte vector,
    // up to 46 bytes past its records (it takes at least 18). With 48
    // values after it, the records that follow take at least 48 bytes, or
    // all but the last 6 of the room if it runs out, and overwrite them.
    static constexpr std::ptrdiff_t values_after_block = 48;

    // bit i set where in[i] is 0x80, for i < 64
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512VBMI2) std::uint64_t block_markers(const std::uint8_t* in) {
        return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(in),
                                      _mm512_set1_epi8(static_cast<char>(marker8)));
    }

    // lane i: the sum of lanes 0..i
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512VBMI2) __m512i prefix_sums(__m512i x) {
        const __m512i zero = _mm512_setzero_si512();
        x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 15));
        x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 14));
        x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 12));
        return _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 8));
    }

    // Writes 32 values, the int16 differences in `diffs` added in turn to
    // the running value `r` (every lane), and returns the last in every
    // lane. The prefix sums are taken over the sums of pairs, half as many
    // lanes as values: each pair's second value is the running value plus
    // that sum, its first that less the second's difference; then the two
    // are interleaved. Only the one addition to r lies on the chain between
    // calls.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512VBMI2)
    __m512i put_thirty_two(std::uint8_t* out, __m512i diffs, __m512i r) {
        const __m512i sums = prefix_sums(_mm512_madd_epi16(diffs, _mm512_set1_epi16(1)));
        const __m512i seconds = _mm512_add_epi32(sums, r);
        const __m512i firsts = _mm512_sub_epi32(seconds, _mm512_srai_epi32(diffs, 16));
        const __m512i order = _mm512_loadu_si512(pair_order);
        _mm512_storeu_si512(out, _mm512_permutex2var_epi32(firsts, order, seconds));
        _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi32(
                                          firsts, _mm512_add_epi32(order, _mm512_set1_epi32(8)),
                                          seconds));
        return _mm512_add_epi32(r, _mm512_permutexvar_epi32(_mm512_set1_epi32(15), sums));
    }

    // A block's records (x86_mixed_blocks.h): `markers` the 0x80 bytes that
    // open medium records, `starts` the bytes records start at. The byte
    // after each record's start or marker is its difference's low byte; one
    // compress lists those positions in record order, and one two-register
    // permute gathers each record's two bytes into an int16 lane, from the
    // block's 64 bytes and the two after it, which a medium record opened
    // at byte 62 or 63 ends in. Short records' lanes are then
    // sign-extended from their low byte. Writes 64 values, 256 bytes, of
    // which the block's records are the first.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512VBMI2)
    __m256i put_block(const std::uint8_t* in, std::uint8_t* out, std::uint64_t markers,
                      std::uint64_t starts, __m256i running) {
        const __m512i bytes = _mm512_loadu_si512(in);
        const __m512i after = _mm512_zextsi128_si512(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 64)));
        const __m512i at = _mm512_load_si512(block_positions.at);
        const __m512i low_at = _mm512_mask_add_epi8(at, markers, at, _mm512_set1_epi8(1));
        // Lanes past the records keep what they held (merge masking): the
        // zeroing form ran at half the speed on Zen 5.
        const __m512i lows = _mm512_mask_compress_epi8(low_at, starts, low_at);
        const std::uint64_t shorts = _pext_u64(~markers, starts);
        const unsigned records = static_cast<unsigned>(__builtin_popcountll(starts));
        __m512i r = _mm512_broadcastd_epi32(_mm256_castsi256_si128(running));
        for (unsigned half = 0; half < 2; ++half) {
            const __m512i low = _mm512_cvtepu8_epi16(half == 0 ? _mm512_castsi512_si256(lows)
                                                               : _mm512_extracti64x4_epi64(lows, 1));
            // byte pairs (low, low + 1)
            const __m512i pairs =
                _mm512_add_epi16(_mm512_mullo_epi16(low, _mm512_set1_epi16(0x0101)),
                                 _mm512_set1_epi16(0x0100));
            // lanes past the block's records stay 0, so that the last
            // lane's sum is the block's total
            const unsigned taken = 32 * half;
            const unsigned lanes = records > taken ? records - taken : 0;
            const __m512i raw = _mm512_maskz_permutex2var_epi8(
                _bzhi_u64(~std::uint64_t{0}, 2 * lanes), bytes, pairs, after);
            const auto short_lanes = static_cast<__mmask32>(shorts >> taken);
            const __m512i diffs =
                _mm512_mask_srai_epi16(raw, short_lanes, _mm512_slli_epi16(raw, 8), 8);
            r = put_thirty_two(out + 128 * half, diffs, r);
        }
        return _mm512_castsi512_si256(r);
    }

    // The block's records packed by one byte compress: each lane's record
    // bytes (a short lane's one, a medium lane's three) kept, the rest
    // dropped. Stored whole (see values_after_block): a store masked to the
    // records ran 20-30 % slower on outputs that miss the caches on Zen 5.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512VBMI2) std::uint8_t* put_medium_block(std::uint8_t* out,
                                                                               __m512i d) {
        const __mmask16 is_short = _mm512_cmple_epu32_mask(
            _mm512_add_epi32(d, _mm512_set1_epi32(static_cast<int>(largest_short))),
            _mm512_set1_epi32(static_cast<int>(2 * largest_short)));
        const __m512i medium = _mm512_or_si512(_mm512_slli_epi32(d, 8), _mm512_set1_epi32(marker8));
        const __m512i words = _mm512_mask_mov_epi32(medium, is_short, d);
        constexpr std::uint64_t first_bytes = 0x1111111111111111u;
        const std::uint64_t medium_firsts =
            _pdep_u64(static_cast<unsigned>(~is_short) & 0xFFFFu, first_bytes);
        const std::uint64_t kept = first_bytes | medium_firsts << 1 | medium_firsts << 2;
        const auto length = static_cast<unsigned>(__builtin_popcountll(kept));
        _mm512_storeu_si512(out, _mm512_mask_compress_epi8(words, kept, words));
        return out + length;
    }
};

}  // namespace

ZELTO_KERNEL_ENTRY_POINTS(avx512vbmi2)

}  // namespace zelto::detail

#endif  // ZELTO_X86
