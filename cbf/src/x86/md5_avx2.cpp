// MD5 of 8 streams at once in the lanes of AVX2 registers. A block of each
// lane is loaded whole and the rows transposed into the words of every
// lane, as md5_avx512.cpp does.
#include "x86/target.h"

#include "../md5_many.h"
#include "../md5_steps.h"

#if ZELTO_X86
#include <immintrin.h>

namespace zelto::cbf::detail {
namespace {

#define ZELTO_MD5_ISA ZELTO_ISA_AVX2

ZELTO_TARGET_INLINE(ZELTO_MD5_ISA) __m256i md5_f(__m256i b, __m256i c, __m256i d) {
    return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
}
ZELTO_TARGET_INLINE(ZELTO_MD5_ISA) __m256i md5_g(__m256i b, __m256i c, __m256i d) {
    return _mm256_or_si256(_mm256_and_si256(d, b), _mm256_andnot_si256(d, c));
}
ZELTO_TARGET_INLINE(ZELTO_MD5_ISA) __m256i md5_h(__m256i b, __m256i c, __m256i d) {
    return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
}
ZELTO_TARGET_INLINE(ZELTO_MD5_ISA) __m256i md5_i(__m256i b, __m256i c, __m256i d) {
    return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
}

// Eight rows of eight words into columns: w[i] then holds word i of every row.
ZELTO_TARGET_INLINE(ZELTO_MD5_ISA) void transpose(__m256i* w) {
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(w[i], w[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(w[i], w[i + 1]);
    }
    for (int g = 0; g < 8; g += 4) {
        u[g] = _mm256_unpacklo_epi64(t[g], t[g + 2]);
        u[g + 1] = _mm256_unpackhi_epi64(t[g], t[g + 2]);
        u[g + 2] = _mm256_unpacklo_epi64(t[g + 1], t[g + 3]);
        u[g + 3] = _mm256_unpackhi_epi64(t[g + 1], t[g + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        w[k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x20);
        w[4 + k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x31);
    }
}

#define ZELTO_MD5_F md5_f
#define ZELTO_MD5_G md5_g
#define ZELTO_MD5_H md5_h
#define ZELTO_MD5_I md5_i
// a + word + constant is summed beside the chain that waits on b, and the
// empty asm keeps that sum whole (see md5_avx512.cpp's step).
#define ZELTO_MD5_ONE_STEP(f, a, b, c, d, m, k, s)                                        \
    {                                                                                        \
        __m256i x = _mm256_add_epi32(a, _mm256_add_epi32(m, _mm256_set1_epi32(static_cast<int>(k)))); \
        __asm__("" : "+x"(x));                                                               \
        a = _mm256_add_epi32(x, ZELTO_MD5_##f(b, c, d));                                     \
        a = _mm256_add_epi32(_mm256_or_si256(_mm256_slli_epi32(a, s), _mm256_srli_epi32(a, 32 - (s))), b); \
    }
// The step on both sets of lanes, whose chains interleave.
#define ZELTO_MD5_STEP(f, a, b, c, d, i, k, s)   \
    ZELTO_MD5_ONE_STEP(f, a, b, c, d, m[i], k, s) \
    ZELTO_MD5_ONE_STEP(f, a##2, b##2, c##2, d##2, m[16 + i], k, s)

}  // namespace

ZELTO_TARGET(ZELTO_MD5_ISA)
void md5_lanes_avx2(std::uint32_t* state, const unsigned char* const* lanes,
                    std::size_t blocks) noexcept {
    // Two sets of eight lanes: lanes 0 to 7 in a, b, c and d, 8 to 15 in
    // a2, b2, c2 and d2.
    constexpr std::size_t n = md5_avx2_lanes;
    const auto* s = reinterpret_cast<const __m256i*>(state);
    __m256i a = _mm256_loadu_si256(s), a2 = _mm256_loadu_si256(s + 1),
            b = _mm256_loadu_si256(s + 2), b2 = _mm256_loadu_si256(s + 3),
            c = _mm256_loadu_si256(s + 4), c2 = _mm256_loadu_si256(s + 5),
            d = _mm256_loadu_si256(s + 6), d2 = _mm256_loadu_si256(s + 7);
    for (std::size_t block = 0; block < blocks; ++block) {
        // m[16 * set + word]: rows of the set's lanes, first halves then
        // second halves, transposed into words.
        __m256i m[32];
        for (std::size_t set = 0; set < 2; ++set) {
            for (std::size_t j = 0; j < n / 2; ++j) {
                const auto* p = reinterpret_cast<const __m256i*>(lanes[8 * set + j] + 64 * block);
                m[16 * set + j] = _mm256_loadu_si256(p);
                m[16 * set + 8 + j] = _mm256_loadu_si256(p + 1);
            }
            transpose(m + 16 * set);
            transpose(m + 16 * set + 8);
        }
        const __m256i a0 = a, b0 = b, c0 = c, d0 = d, a20 = a2, b20 = b2, c20 = c2, d20 = d2;
        ZELTO_MD5_STEPS(ZELTO_MD5_STEP)
        a = _mm256_add_epi32(a, a0);
        b = _mm256_add_epi32(b, b0);
        c = _mm256_add_epi32(c, c0);
        d = _mm256_add_epi32(d, d0);
        a2 = _mm256_add_epi32(a2, a20);
        b2 = _mm256_add_epi32(b2, b20);
        c2 = _mm256_add_epi32(c2, c20);
        d2 = _mm256_add_epi32(d2, d20);
    }
    auto* out = reinterpret_cast<__m256i*>(state);
    _mm256_storeu_si256(out, a);
    _mm256_storeu_si256(out + 1, a2);
    _mm256_storeu_si256(out + 2, b);
    _mm256_storeu_si256(out + 3, b2);
    _mm256_storeu_si256(out + 4, c);
    _mm256_storeu_si256(out + 5, c2);
    _mm256_storeu_si256(out + 6, d);
    _mm256_storeu_si256(out + 7, d2);
}

}  // namespace zelto::cbf::detail

#endif  // ZELTO_X86
