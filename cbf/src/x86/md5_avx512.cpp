// MD5 of 16 streams at once in the lanes of AVX-512 registers: each step's
// function is one vpternlogd and its rotation one vprold. A block of each
// lane is loaded whole and the 16 rows transposed into the 16 words of
// every lane, which costs less than gathering them word by word.
#include "x86/target.h"

#include "../md5_many.h"
#include "../md5_steps.h"

#if ZELTO_X86
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 intrinsics start from an undefined register, which
// its flow analysis reports once they are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace zelto::cbf::detail {
namespace {

#define ZELTO_MD5_ISA ZELTO_ISA_AVX512BW

// Functions of (b, c, d), as truth tables of the three inputs.
ZELTO_TARGET_INLINE(ZELTO_MD5_ISA) __m512i md5_f(__m512i b, __m512i c, __m512i d) {
    return _mm512_ternarylogic_epi32(b, c, d, 0xca);  // b ? c : d
}
ZELTO_TARGET_INLINE(ZELTO_MD5_ISA) __m512i md5_g(__m512i b, __m512i c, __m512i d) {
    return _mm512_ternarylogic_epi32(b, c, d, 0xe4);  // d ? b : c
}
ZELTO_TARGET_INLINE(ZELTO_MD5_ISA) __m512i md5_h(__m512i b, __m512i c, __m512i d) {
    return _mm512_ternarylogic_epi32(b, c, d, 0x96);  // b ^ c ^ d
}
ZELTO_TARGET_INLINE(ZELTO_MD5_ISA) __m512i md5_i(__m512i b, __m512i c, __m512i d) {
    return _mm512_ternarylogic_epi32(b, c, d, 0x39);  // c ^ (b | ~d)
}

// Rows of 16 words (one lane's block each) into columns: w[i] then holds
// word i of every lane.
ZELTO_TARGET_INLINE(ZELTO_MD5_ISA) void transpose(__m512i w[16]) {
    __m512i t[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(w[i], w[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(w[i], w[i + 1]);
    }
    // u[4g + k]: word 4q + k of rows 4g to 4g + 3 in its quarter q.
    __m512i u[16];
    for (int g = 0; g < 16; g += 4) {
        u[g] = _mm512_unpacklo_epi64(t[g], t[g + 2]);
        u[g + 1] = _mm512_unpackhi_epi64(t[g], t[g + 2]);
        u[g + 2] = _mm512_unpacklo_epi64(t[g + 1], t[g + 3]);
        u[g + 3] = _mm512_unpackhi_epi64(t[g + 1], t[g + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        const __m512i v0 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0x44);
        const __m512i v1 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0xee);
        const __m512i v2 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0x44);
        const __m512i v3 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0xee);
        w[k] = _mm512_shuffle_i32x4(v0, v2, 0x88);
        w[4 + k] = _mm512_shuffle_i32x4(v0, v2, 0xdd);
        w[8 + k] = _mm512_shuffle_i32x4(v1, v3, 0x88);
        w[12 + k] = _mm512_shuffle_i32x4(v1, v3, 0xdd);
    }
}

#define ZELTO_MD5_F md5_f
#define ZELTO_MD5_G md5_g
#define ZELTO_MD5_H md5_h
#define ZELTO_MD5_I md5_i
#define ZELTO_MD5_STEP(f, a, b, c, d, i, k, s)                                               \
    a = _mm512_add_epi32(a, _mm512_add_epi32(m[i], _mm512_set1_epi32(static_cast<int>(k)))); \
    a = _mm512_add_epi32(a, ZELTO_MD5_##f(b, c, d));                                         \
    a = _mm512_add_epi32(_mm512_rol_epi32(a, s), b);

}  // namespace

ZELTO_TARGET(ZELTO_MD5_ISA)
void md5_lanes_avx512(std::uint32_t* state, const unsigned char* const* lanes,
                      std::size_t blocks) noexcept {
    constexpr std::size_t n = md5_avx512_lanes;
    __m512i a = _mm512_loadu_si512(state), b = _mm512_loadu_si512(state + n),
            c = _mm512_loadu_si512(state + 2 * n), d = _mm512_loadu_si512(state + 3 * n);
    for (std::size_t block = 0; block < blocks; ++block) {
        __m512i m[16];
        for (std::size_t j = 0; j < n; ++j) m[j] = _mm512_loadu_si512(lanes[j] + 64 * block);
        transpose(m);
        const __m512i a0 = a, b0 = b, c0 = c, d0 = d;
        ZELTO_MD5_STEPS(ZELTO_MD5_STEP)
        a = _mm512_add_epi32(a, a0);
        b = _mm512_add_epi32(b, b0);
        c = _mm512_add_epi32(c, c0);
        d = _mm512_add_epi32(d, d0);
    }
    _mm512_storeu_si512(state, a);
    _mm512_storeu_si512(state + n, b);
    _mm512_storeu_si512(state + 2 * n, c);
    _mm512_storeu_si512(state + 3 * n, d);
}

}  // namespace zelto::cbf::detail

#endif  // ZELTO_X86
