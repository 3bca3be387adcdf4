// AVX-512BW kernel: decodes sixty-four values a step while the records are
// all short; encodes sixteen a block.
#include "x86_target.h"

#if ZELTO_X86
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 intrinsics start from an undefined register, which
// its flow analysis reports once they are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define ZELTO_KERNEL_ISA ZELTO_ISA_AVX512BW
#include "x86_kernel_loops.h"

namespace zelto::detail {
namespace {

struct avx512bw_ops {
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
    // Prefix sums of the sixteen bytes at p taken as short records.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m512i sums_of_bytes(const std::uint8_t* p) {
        return prefix_sum_epi32(
            _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }

    static constexpr std::ptrdiff_t step = 64;
    using running_t = __m512i;

    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m512i broadcast(std::uint32_t v) {
        return _mm512_set1_epi32(static_cast<int>(v));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) std::uint32_t first(__m512i x) {
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(x)));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) std::uint64_t markers(const std::uint8_t* in) {
        return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(in),
                                      _mm512_set1_epi8(static_cast<char>(marker8)));
    }
    // The quarters' sums do not depend on the running value, so only adding
    // it is serial.
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW)
    __m512i put_shorts(const std::uint8_t* in, std::uint8_t* out, __m512i running) {
        const __m512i v0 = _mm512_add_epi32(sums_of_bytes(in + 0), running);
        const __m512i v1 = _mm512_add_epi32(sums_of_bytes(in + 16), last_lane(v0));
        const __m512i v2 = _mm512_add_epi32(sums_of_bytes(in + 32), last_lane(v1));
        const __m512i v3 = _mm512_add_epi32(sums_of_bytes(in + 48), last_lane(v2));
        _mm512_storeu_si512(out, v0);
        _mm512_storeu_si512(out + 64, v1);
        _mm512_storeu_si512(out + 128, v2);
        _mm512_storeu_si512(out + 192, v3);
        return last_lane(v3);
    }

    using values_t = __m512i;
    using diffs_t = __m512i;

    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m512i load(const std::uint8_t* in) {
        return _mm512_loadu_si512(in);
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m512i broadcast_values(std::uint32_t v) {
        return _mm512_set1_epi32(static_cast<int>(v));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) std::uint32_t last(__m512i x) {
        return first(last_lane(x));
    }
    // [previous lane 15, v0 .. v14]
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m512i differences(__m512i v, __m512i previous) {
        return _mm512_sub_epi32(v, _mm512_alignr_epi32(v, previous, 15));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) bool all_within(__m512i d, std::uint32_t largest) {
        return _mm512_cmple_epu32_mask(
                   _mm512_add_epi32(d, _mm512_set1_epi32(static_cast<int>(largest))),
                   _mm512_set1_epi32(static_cast<int>(2 * largest))) == 0xFFFF;
    }
    // every lane is within int8, so truncation is exact
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) void put_shorts(std::uint8_t* out, __m512i d) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(d));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_AVX512BW) __m128i quarter(__m512i d, int i) {
        switch (i) {
            case 0:
                return _mm512_extracti32x4_epi32(d, 0);
            case 1:
                return _mm512_extracti32x4_epi32(d, 1);
            case 2:
                return _mm512_extracti32x4_epi32(d, 2);
            default:
                return _mm512_extracti32x4_epi32(d, 3);
        }
    }
};

}  // namespace

ZELTO_KERNEL_ENTRY_POINTS(avx512bw)

}  // namespace zelto::detail

#endif  // ZELTO_X86
