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
// Keeps a value whole in its register, so that the compiler does not fold
// the additions around it differently. SIMDe's emulated registers (for the
// tests on CPUs without AVX-512) are structs, which take no register.
#if defined(ZELTO_EMULATED_AVX512)
#define ZELTO_MD5_KEEP_WHOLE(x) static_cast<void>(x)
#else
#define ZELTO_MD5_KEEP_WHOLE(x) __asm__("" : "+v"(x))
#endif

// The step on every set of lanes, whose chains interleave. Only the
// function, one addition, the rotation and the last addition wait on the
// step before (its b); a + word + constant is summed beside them, and
// kept whole: the compiler would otherwise add the constant to the
// function's result, one more addition on the chain, and the chain is what
// bounds the hash (two cycles an operation on Zen 5).
#define ZELTO_MD5_STEP(f, a, b, c, d, i, k, s)                                               \
    for (std::size_t t = 0; t < sets; ++t) {                                                 \
        __m512i x = _mm512_add_epi32(                                                        \
            a[t], _mm512_add_epi32(m[t][i], _mm512_set1_epi32(static_cast<int>(k))));        \
        ZELTO_MD5_KEEP_WHOLE(x);                                                             \
        a[t] = _mm512_add_epi32(                                                             \
            _mm512_rol_epi32(_mm512_add_epi32(x, ZELTO_MD5_##f(b[t], c[t], d[t])), s), b[t]); \
    }

// `sets` sets of 16 lanes: lane 16 t + j of the state is lane j of set t.
template <std::size_t sets>
ZELTO_TARGET_INLINE(ZELTO_MD5_ISA)
void hash_blocks(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks) {
    constexpr std::size_t n = 16 * sets;
    __m512i a[sets], b[sets], c[sets], d[sets];
    for (std::size_t t = 0; t < sets; ++t) {
        a[t] = _mm512_loadu_si512(state + 16 * t);
        b[t] = _mm512_loadu_si512(state + n + 16 * t);
        c[t] = _mm512_loadu_si512(state + 2 * n + 16 * t);
        d[t] = _mm512_loadu_si512(state + 3 * n + 16 * t);
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        __m512i m[sets][16];
        __m512i a0[sets], b0[sets], c0[sets], d0[sets];
        for (std::size_t t = 0; t < sets; ++t) {
            for (std::size_t j = 0; j < 16; ++j)
                m[t][j] = _mm512_loadu_si512(lanes[16 * t + j] + 64 * block);
            transpose(m[t]);
            a0[t] = a[t];
            b0[t] = b[t];
            c0[t] = c[t];
            d0[t] = d[t];
        }
        ZELTO_MD5_STEPS(ZELTO_MD5_STEP)
        for (std::size_t t = 0; t < sets; ++t) {
            a[t] = _mm512_add_epi32(a[t], a0[t]);
            b[t] = _mm512_add_epi32(b[t], b0[t]);
            c[t] = _mm512_add_epi32(c[t], c0[t]);
            d[t] = _mm512_add_epi32(d[t], d0[t]);
        }
    }
    for (std::size_t t = 0; t < sets; ++t) {
        _mm512_storeu_si512(state + 16 * t, a[t]);
        _mm512_storeu_si512(state + n + 16 * t, b[t]);
        _mm512_storeu_si512(state + 2 * n + 16 * t, c[t]);
        _mm512_storeu_si512(state + 3 * n + 16 * t, d[t]);
    }
}

}  // namespace

ZELTO_TARGET(ZELTO_MD5_ISA)
void md5_lanes_avx512(std::uint32_t* state, const unsigned char* const* lanes,
                      std::size_t blocks) noexcept {
    hash_blocks<1>(state, lanes, blocks);
}

ZELTO_TARGET(ZELTO_MD5_ISA)
void md5_lanes_avx512_twice(std::uint32_t* state, const unsigned char* const* lanes,
                            std::size_t blocks) noexcept {
    hash_blocks<2>(state, lanes, blocks);
}

}  // namespace zelto::cbf::detail

#endif  // ZELTO_X86
