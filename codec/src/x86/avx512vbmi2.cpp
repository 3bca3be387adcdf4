// AVX-512 VBMI2 kernel: the AVX-512BW kernel's steps, with mixed short and
// medium records decoded by a word compress and a byte permute for each
// half of a 64-byte block, and encoded by one byte compress for a block of
// sixteen values, instead of a table lookup and a shuffle for every window
// of eight bytes or group of four values.
#include "target.h"

#if ZELTO_X86
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 intrinsics start from an undefined register, which
// its flow analysis reports once they are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define ZELTO_KERNEL_ISA ZELTO_ISA_AVX512VBMI2
#include "avx512_ops.h"
#include "kernel_loops.h"

namespace zelto::detail {
namespace {

// Word i of half h: the byte pair (32h + i, 32h + i), where a short record
// starting at that byte takes its byte twice, so that an arithmetic shift
// of the word sign-extends it.
constexpr struct byte_pair_positions {
    alignas(64) std::uint16_t at[2][32];
    constexpr byte_pair_positions() : at{} {
        for (int h = 0; h < 2; ++h) {
            for (int i = 0; i < 32; ++i) {
                const int b = 32 * h + i;
                at[h][i] = static_cast<std::uint16_t>(b | b << 8);
            }
        }
    }
} block_byte_pairs;

// Lane i of a pair of vectors, the first values of pairs and the second:
// the first's lane i / 2 for even i, else the second's.
alignas(64) constexpr std::int32_t pair_order[16] = {0, 16, 1, 17, 2, 18, 3, 19,
                                                     4, 20, 5, 21, 6, 22, 7, 23};

struct avx512vbmi2_ops : avx512bw_ops {
    static constexpr block_way blocks = block_way::whole;
    // A block of short and medium records is stored as one 64-byte vector,
    // up to 46 bytes past its records (it takes at least 18). With 48
    // values after it, the records that follow take at least 48 bytes, or
    // all but the last 6 of the room if it runs out, and overwrite them.
    static constexpr std::ptrdiff_t values_after_block = 48;
    // From a far input, two blocks' differences loaded ahead of their
    // stores, as AVX2 loads them: a block's loads would otherwise follow
    // the stores of the one before, whose addresses wait on its records'
    // length. In cache that costs the blocks of short records more.
    static constexpr std::ptrdiff_t far_blocks_ahead = 2;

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

    // A block's records (mixed_blocks.h): `markers` the 0x80 bytes that
    // open medium records, `starts` the bytes records start at. The block
    // goes in two halves of 32 bytes, each with the records that start in
    // it. A short record's difference is its byte, a medium one's the two
    // bytes after its marker; one word compress lists those byte pairs in
    // record order, and one two-register byte permute gathers them into
    // int16 lanes, from the block's 64 bytes and the two after it, which a
    // medium record opened at byte 62 or 63 ends in. A short record's lane
    // holds its byte twice, which one shift sign-extends. Writes up to 64
    // values, 256 bytes, of which the block's records are the first. A word
    // compress a half, not a byte compress for the whole block and a
    // widening a half: the block waits on its chain of shuffles more than on
    // their number, and this chain is the shorter.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512VBMI2)
    __m256i put_block(const std::uint8_t* in, std::uint8_t* out, std::uint64_t markers,
                      std::uint64_t starts, __m256i running) {
        const __m512i bytes = _mm512_loadu_si512(in);
        const __m512i after = _mm512_zextsi128_si512(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 64)));
        __m512i r = _mm512_broadcastd_epi32(_mm256_castsi256_si128(running));
        for (unsigned half = 0; half < 2; ++half) {
            const auto marked = static_cast<__mmask32>(markers >> (32 * half));
            const auto begins = static_cast<__mmask32>(starts >> (32 * half));
            const __m512i at = _mm512_load_si512(block_byte_pairs.at[half]);
            // a medium record's difference is the two bytes after its marker
            const __m512i pairs_at =
                _mm512_mask_add_epi16(at, marked, at, _mm512_set1_epi16(0x0201));
            // Lanes past the records keep what they held (merge masking):
            // Zen 5 takes the zeroing form at half the speed.
            const __m512i pairs = _mm512_mask_compress_epi16(pairs_at, begins, pairs_at);
            const auto records = static_cast<unsigned>(__builtin_popcount(begins));
            // lanes past the half's records are 0, so that the last lane's
            // sum is the half's total
            const __m512i raw = _mm512_maskz_permutex2var_epi8(
                _bzhi_u64(~std::uint64_t{0}, 2 * records), bytes, pairs, after);
            const auto short_lanes = static_cast<__mmask32>(_pext_u32(~marked, begins));
            const __m512i diffs = _mm512_mask_srai_epi16(raw, short_lanes, raw, 8);
            r = put_thirty_two(out, diffs, r);
            out += 4 * records;
        }
        return _mm512_castsi512_si256(r);
    }

    // The block's records packed by one byte compress: each lane's record
    // bytes (a short lane's one, a medium lane's three) kept, the rest
    // dropped. Every lane holds a medium record's bytes, of which a short
    // lane keeps the second, its difference's low byte: a blend of the
    // differences into the short lanes would take an operation on the two
    // ports that Sapphire Rapids has for 512-bit work. Stored whole (see
    // values_after_block): a store masked to the records is slower where
    // the output misses the caches.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512VBMI2) std::uint8_t* put_medium_block(std::uint8_t* out,
                                                                               __m512i d) {
        const __mmask16 is_medium = lanes_beyond(d, largest_short);
        const __m512i words = record_words(d);
        constexpr std::uint64_t first_bytes = 0x1111111111111111u;
        const std::uint64_t medium_firsts = _pdep_u64(is_medium, first_bytes);
        const std::uint64_t kept = first_bytes << 1 | medium_firsts | medium_firsts << 2;
        const auto length = static_cast<unsigned>(__builtin_popcountll(kept));
        _mm512_storeu_si512(out, _mm512_mask_compress_epi8(words, kept, words));
        return out + length;
    }
};

}  // namespace

ZELTO_KERNEL_ENTRY_POINTS(avx512vbmi2)

}  // namespace zelto::detail

#endif  // ZELTO_X86
