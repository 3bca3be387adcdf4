// The AVX-512BW kernel's steps, which the AVX-512 VBMI2 kernel builds on:
// decoding as the AVX2 kernel does (see dot_decode_steps.h), with VNNI
// dot products; encoding sixteen values a block in one register, with mask
// compares and a truncating store. The including kernel file defines
// ZELTO_KERNEL_ISA, AVX-512BW's or a superset of it.
#ifndef ZELTO_X86_AVX512_OPS_H
#define ZELTO_X86_AVX512_OPS_H

#include "target.h"

#if ZELTO_X86
#include <immintrin.h>

#include <cstdint>

#include "../byte_order.h"
#include "../kernels.h"
#include "dot_decode_steps.h"
#include "medium_groups.h"

namespace zelto::detail {
// Internal linkage, as the tables they use have: a copy per kernel file.
namespace {

// VNNI takes a byte dot product in one operation, and broadcasts its four
// bytes from memory itself. Compilers do not fold the broadcast into it, and
// a separate one takes a load and an operation more, so it is written out.
// The tests' emulation of these kernels (ZELTO_EMULATED_AVX512, see
// codec/tests/avx512_emulation) can stand in for intrinsics, not for
// assembly, so there it takes the intrinsic.
struct vnni_eights {
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) void add_dot(__m256i& sums, __m256i weights,
                                                         const std::uint8_t* p) {
#ifdef ZELTO_EMULATED_AVX512
        sums = _mm256_dpbusd_epi32(sums, weights, _mm256_set1_epi32(static_cast<int>(load_le32(p))));
#else
        __asm__("vpdpbusd %2%{1to8%}, %1, %0"
                : "+v"(sums)
                : "v"(weights), "m"(*reinterpret_cast<const std::uint8_t(*)[4]>(p)));
#endif
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW)
    __m256i sums(const std::uint8_t* p, __m256i first, __m256i second) {
        __m256i sums = _mm256_setzero_si256();
        add_dot(sums, first, p);
        add_dot(sums, second, p + 4);
        return sums;
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) void add_pair_dot(__m256i& sums, __m256i weights,
                                                              const std::uint8_t* p) {
#ifdef ZELTO_EMULATED_AVX512
        sums = _mm256_dpwssd_epi32(sums, weights, _mm256_set1_epi32(static_cast<int>(load_le32(p))));
#else
        __asm__("vpdpwssd %2%{1to8%}, %1, %0"
                : "+v"(sums)
                : "v"(weights), "m"(*reinterpret_cast<const std::uint8_t(*)[4]>(p)));
#endif
    }
    // Two chains of two, to halve the latency.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m256i pair_sums(const std::uint8_t* p) {
        __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
        const auto* weights = reinterpret_cast<const __m256i*>(pair_weights);
        add_pair_dot(low, _mm256_loadu_si256(weights + 0), p);
        add_pair_dot(high, _mm256_loadu_si256(weights + 2), p + 8);
        add_pair_dot(low, _mm256_loadu_si256(weights + 1), p + 4);
        add_pair_dot(high, _mm256_loadu_si256(weights + 3), p + 12);
        return _mm256_add_epi32(low, high);
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m256i last_lane(__m256i x) {
        return _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) void keep_order(__m256i&, __m256i&, __m256i&, __m256i&) {}
};

struct avx512bw_ops : dot_decode_steps<vnni_eights> {
    static constexpr std::ptrdiff_t values_after_block = detail::values_after_block;
    // Each block loaded in turn (AVX2 loads two ahead, see avx2_ops).
    static constexpr std::ptrdiff_t blocks_ahead = 0;
    static constexpr std::ptrdiff_t far_blocks_ahead = 0;
    using values_t = __m512i;
    using diffs_t = __m512i;

    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m512i load(const std::uint8_t* in) {
        return _mm512_loadu_si512(in);
    }
    // The values before a block, four bytes before its own, span two lines.
    // From a far input they are loaded as two halves, one of which takes
    // both lines: Zen 5 waits longer for a 64-byte load across lines that
    // come from memory than for the halves, and in cache the halves cost
    // the operation that joins them.
    template <bool far>
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW)
    __m512i differences(__m512i v, const std::uint8_t* before) {
        if constexpr (far) {
            const auto* halves = reinterpret_cast<const __m256i*>(before);
            return _mm512_sub_epi32(v, _mm512_inserti64x4(
                                           _mm512_castsi256_si512(_mm256_loadu_si256(halves)),
                                           _mm256_loadu_si256(halves + 1), 1));
        } else {
            return _mm512_sub_epi32(v, _mm512_loadu_si512(before));
        }
    }
    // Bit i set where lane i lies outside -largest..largest. The bounds are
    // symmetric (-128 and -32768 are markers, not records), so one
    // magnitude serves both of a block's tests, and INT32_MIN, its own
    // magnitude, lies outside both. Testing for lanes outside, not within,
    // gives put_medium_block its medium lanes as they are: no inverted mask.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __mmask16 lanes_beyond(__m512i d,
                                                                  std::uint32_t largest) {
        return _mm512_cmpgt_epu32_mask(_mm512_abs_epi32(d),
                                       _mm512_set1_epi32(static_cast<int>(largest)));
    }
    // The mask is tested in a general register, where the test and its
    // branch fuse into one operation. Compilers test it in place
    // (`kortest`), which Zen 5 runs apart from the branch: one operation
    // more a block in the loop of blocks of short records, which takes a
    // dozen. The empty `asm` keeps the copy.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) bool all_within(__m512i d, std::uint32_t largest) {
        unsigned beyond = lanes_beyond(d, largest);
        asm("" : "+r"(beyond));
        return beyond == 0;
    }
    // A medium record's bytes in each lane from the first: 80, low byte,
    // high byte (medium_words at full width); a short record's byte is the
    // second.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m512i record_words(__m512i d) {
        return _mm512_or_si512(_mm512_slli_epi32(d, 8), _mm512_set1_epi32(marker8));
    }
    // every lane is within int8, so truncation is exact
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) void put_short_block(std::uint8_t* out, __m512i d) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(d));
    }
    // The block classified by one compare into a mask, its record bytes
    // built in one register, then written a group of four at a time.
    // Classified a group at a time, as the SSE kernel does it, each group
    // would take the extract of its 128 bits and the tests on top.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) std::uint8_t* put_medium_block(std::uint8_t* out,
                                                                            __m512i d) {
        const __m512i words = record_words(d);
        const unsigned medium_lanes = lanes_beyond(d, largest_short);
        out = put_record_group(out, _mm512_castsi512_si128(words), medium_lanes & 0xFu);
        out = put_record_group(out, _mm512_extracti32x4_epi32(words, 1), (medium_lanes >> 4) & 0xFu);
        out = put_record_group(out, _mm512_extracti32x4_epi32(words, 2), (medium_lanes >> 8) & 0xFu);
        return put_record_group(out, _mm512_extracti32x4_epi32(words, 3), medium_lanes >> 12);
    }
};

}  // namespace
}  // namespace zelto::detail

#endif  // ZELTO_X86
#endif  // ZELTO_X86_AVX512_OPS_H
