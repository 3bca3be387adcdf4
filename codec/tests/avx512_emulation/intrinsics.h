// Force-included (-include) into the AVX-512 kernel files of a build
// configured with ZELTO_EMULATE_AVX512: their 512-bit and VNNI intrinsics
// become SIMDe's portable ones, their functions are compiled for AVX2, and
// so every test runs those kernels on any CPU with AVX2. They are the
// kernels most CPUs these days select, and CPUs without AVX-512 would
// otherwise skip every test of them.
//
// Every AVX-512 intrinsic the kernels call must be named below: one that is
// not stays the compiler's own, which does not inline into an AVX2 function
// and so fails the build. The SIMDe of Debian 12 lacks eight of them, which
// are written out here from their definitions, lane by lane.
#ifndef ZELTO_AVX512_EMULATION_INTRINSICS_H
#define ZELTO_AVX512_EMULATION_INTRINSICS_H

// The compiler's own declarations first, under their own types; the names
// below stand for others only after them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <simde/x86/avx512.h>

// x86/target.h, with the AVX-512 instruction sets replaced by AVX2: the
// kernels' functions then hold no instruction this CPU may lack.
#define ZELTO_X86_TARGET_H
#define ZELTO_X86 1
#define ZELTO_TARGET(isa) __attribute__((target(isa)))
#define ZELTO_TARGET_INLINE(isa) static inline __attribute__((target(isa), always_inline))
#define ZELTO_ISA_SSE41 "sse4.1"
#define ZELTO_ISA_AVX2 "avx2,bmi,bmi2"
#define ZELTO_ISA_AVX512BW ZELTO_ISA_AVX2
#define ZELTO_ISA_AVX512VBMI2 ZELTO_ISA_AVX2

// SIMDe's 128- and 256-bit types are the compiler's own where the build
// has SSE4.1 and AVX2 (these files are compiled with -mavx2), so only the
// 512-bit one is replaced.
#define __m512i simde__m512i

namespace zelto_avx512_emulation {

// A register's lanes as an array: `bytes` of them from a register, and
// back into one.
template <class lane, std::size_t bytes>
struct lanes_of {
    static constexpr int count = static_cast<int>(bytes / sizeof(lane));
    lane at[bytes / sizeof(lane)] = {};
    lanes_of() = default;
    explicit lanes_of(const void* vector) { std::memcpy(at, vector, bytes); }
};
template <class lane>
simde__m512i as_512(const lanes_of<lane, 64>& x) {
    simde__m512i v;
    std::memcpy(&v, x.at, 64);
    return v;
}
template <class lane>
simde__m128i as_128(const lanes_of<lane, 16>& x) {
    simde__m128i v;
    std::memcpy(&v, x.at, 16);
    return v;
}
using words32 = lanes_of<std::int32_t, 64>;
using words16 = lanes_of<std::int16_t, 64>;

inline simde__m512i alignr_epi32(simde__m512i high, simde__m512i low, int lanes) {
    const words32 a(&high), b(&low);
    words32 r;
    const int n = lanes & 15;
    for (int i = 0; i < 16; ++i) r.at[i] = i + n < 16 ? b.at[i + n] : a.at[i + n - 16];
    return as_512(r);
}

// bit i set where lane i of a is above lane i of b, unsigned
inline std::uint16_t cmpgt_epu32_mask(simde__m512i a, simde__m512i b) {
    const lanes_of<std::uint32_t, 64> x(&a), y(&b);
    std::uint16_t r = 0;
    for (int i = 0; i < 16; ++i) r = static_cast<std::uint16_t>(r | (x.at[i] > y.at[i]) << i);
    return r;
}

// truncating
inline simde__m128i cvtepi32_epi8(simde__m512i x) {
    const words32 a(&x);
    lanes_of<std::uint8_t, 16> r;
    for (int i = 0; i < 16; ++i) r.at[i] = static_cast<std::uint8_t>(a.at[i] & 0xFF);
    return as_128(r);
}

// the lanes of x that `keep` selects, in order from lane 0 on; the other
// lanes from src
template <class lane>
simde__m512i mask_compress(simde__m512i src, std::uint64_t keep, simde__m512i x) {
    lanes_of<lane, 64> r(&src);
    const lanes_of<lane, 64> a(&x);
    int to = 0;
    for (int i = 0; i < r.count; ++i) {
        if ((keep >> i) & 1u) r.at[to++] = a.at[i];
    }
    return as_512(r);
}
inline simde__m512i mask_compress_epi16(simde__m512i src, std::uint32_t keep, simde__m512i x) {
    return mask_compress<std::int16_t>(src, keep, x);
}
inline simde__m512i mask_compress_epi8(simde__m512i src, std::uint64_t keep, simde__m512i x) {
    return mask_compress<std::int8_t>(src, keep, x);
}

// Counts past the lane's width fill it with its sign.
inline simde__m512i mask_srai_epi16(simde__m512i src, std::uint32_t take, simde__m512i x,
                                    unsigned count) {
    words16 r(&src);
    const words16 a(&x);
    for (int i = 0; i < 32; ++i) {
        if ((take >> i) & 1u) r.at[i] = static_cast<std::int16_t>(a.at[i] >> (count > 15 ? 15 : count));
    }
    return as_512(r);
}

inline simde__m512i srai_epi32(simde__m512i x, unsigned count) {
    words32 r(&x);
    for (int i = 0; i < 16; ++i) r.at[i] = r.at[i] >> (count > 31 ? 31 : count);
    return as_512(r);
}

inline simde__m512i zextsi128_si512(simde__m128i x) {
    lanes_of<std::uint8_t, 64> r;
    std::memcpy(r.at, &x, 16);
    return as_512(r);
}

}  // namespace zelto_avx512_emulation

// Compilers name some intrinsics by macros of their own, hence each #undef.
#undef _mm512_alignr_epi32
#define _mm512_alignr_epi32 zelto_avx512_emulation::alignr_epi32
#undef _mm512_cmpgt_epu32_mask
#define _mm512_cmpgt_epu32_mask zelto_avx512_emulation::cmpgt_epu32_mask
#undef _mm512_cvtepi32_epi8
#define _mm512_cvtepi32_epi8 zelto_avx512_emulation::cvtepi32_epi8
#undef _mm512_mask_compress_epi16
#define _mm512_mask_compress_epi16 zelto_avx512_emulation::mask_compress_epi16
#undef _mm512_mask_compress_epi8
#define _mm512_mask_compress_epi8 zelto_avx512_emulation::mask_compress_epi8
#undef _mm512_mask_srai_epi16
#define _mm512_mask_srai_epi16 zelto_avx512_emulation::mask_srai_epi16
#undef _mm512_srai_epi32
#define _mm512_srai_epi32 zelto_avx512_emulation::srai_epi32
#undef _mm512_zextsi128_si512
#define _mm512_zextsi128_si512 zelto_avx512_emulation::zextsi128_si512

// the rest from SIMDe
#undef _mm512_abs_epi32
#define _mm512_abs_epi32 simde_mm512_abs_epi32
#undef _mm512_add_epi32
#define _mm512_add_epi32 simde_mm512_add_epi32
#undef _mm512_broadcastd_epi32
#define _mm512_broadcastd_epi32 simde_mm512_broadcastd_epi32
#undef _mm512_castsi256_si512
#define _mm512_castsi256_si512 simde_mm512_castsi256_si512
#undef _mm512_castsi512_si128
#define _mm512_castsi512_si128 simde_mm512_castsi512_si128
#undef _mm512_castsi512_si256
#define _mm512_castsi512_si256 simde_mm512_castsi512_si256
#undef _mm512_cmpeq_epi8_mask
#define _mm512_cmpeq_epi8_mask simde_mm512_cmpeq_epi8_mask
#undef _mm512_extracti32x4_epi32
#define _mm512_extracti32x4_epi32 simde_mm512_extracti32x4_epi32
#undef _mm512_inserti64x4
#define _mm512_inserti64x4 simde_mm512_inserti64x4
#undef _mm512_load_si512
#define _mm512_load_si512 simde_mm512_load_si512
#undef _mm512_loadu_si512
#define _mm512_loadu_si512 simde_mm512_loadu_si512
#undef _mm512_madd_epi16
#define _mm512_madd_epi16 simde_mm512_madd_epi16
#undef _mm512_mask_add_epi16
#define _mm512_mask_add_epi16 simde_mm512_mask_add_epi16
#undef _mm512_maskz_permutex2var_epi8
#define _mm512_maskz_permutex2var_epi8 simde_mm512_maskz_permutex2var_epi8
#undef _mm512_or_si512
#define _mm512_or_si512 simde_mm512_or_si512
#undef _mm512_permutex2var_epi32
#define _mm512_permutex2var_epi32 simde_mm512_permutex2var_epi32
#undef _mm512_permutexvar_epi32
#define _mm512_permutexvar_epi32 simde_mm512_permutexvar_epi32
#undef _mm512_rol_epi32
#define _mm512_rol_epi32 simde_mm512_rol_epi32
#undef _mm512_set1_epi16
#define _mm512_set1_epi16 simde_mm512_set1_epi16
#undef _mm512_set1_epi32
#define _mm512_set1_epi32 simde_mm512_set1_epi32
#undef _mm512_set1_epi8
#define _mm512_set1_epi8 simde_mm512_set1_epi8
#undef _mm512_setzero_si512
#define _mm512_setzero_si512 simde_mm512_setzero_si512
#undef _mm512_shuffle_i32x4
#define _mm512_shuffle_i32x4 simde_mm512_shuffle_i32x4
#undef _mm512_slli_epi32
#define _mm512_slli_epi32 simde_mm512_slli_epi32
#undef _mm512_storeu_si512
#define _mm512_storeu_si512 simde_mm512_storeu_si512
#undef _mm512_sub_epi32
#define _mm512_sub_epi32 simde_mm512_sub_epi32
#undef _mm512_ternarylogic_epi32
#define _mm512_ternarylogic_epi32 simde_mm512_ternarylogic_epi32
#undef _mm512_unpackhi_epi32
#define _mm512_unpackhi_epi32 simde_mm512_unpackhi_epi32
#undef _mm512_unpackhi_epi64
#define _mm512_unpackhi_epi64 simde_mm512_unpackhi_epi64
#undef _mm512_unpacklo_epi32
#define _mm512_unpacklo_epi32 simde_mm512_unpacklo_epi32
#undef _mm512_unpacklo_epi64
#define _mm512_unpacklo_epi64 simde_mm512_unpacklo_epi64
#undef _mm256_dpbusd_epi32
#define _mm256_dpbusd_epi32 simde_mm256_dpbusd_epi32
#undef _mm256_dpwssd_epi32
#define _mm256_dpwssd_epi32 simde_mm256_dpwssd_epi32

#endif  // ZELTO_AVX512_EMULATION_INTRINSICS_H
