// Per-function instruction-set attributes, so that every build route (CMake,
// setup.py, a bare compiler line) compiles the kernels the same way without
// global -m flags, and the rest of the library stays baseline x86-64.
#ifndef ZELTO_X86_TARGET_H
#define ZELTO_X86_TARGET_H

// ZELTO_NO_VECTOR_KERNELS builds what a host without them gets: the scalar
// kernel alone.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ZELTO_NO_VECTOR_KERNELS)
#define ZELTO_X86 1
#define ZELTO_TARGET(isa) __attribute__((target(isa)))
#define ZELTO_TARGET_INLINE(isa) \
    static inline __attribute__((target(isa), always_inline))
#define ZELTO_ISA_SSE41 "sse4.1"
#define ZELTO_ISA_AVX2 "avx2,bmi,bmi2"
#define ZELTO_ISA_AVX512BW "avx512f,avx512bw,avx512vl,avx512vnni,avx2,bmi,bmi2"
#define ZELTO_ISA_AVX512VBMI2 \
    "avx512f,avx512bw,avx512vl,avx512vnni,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2"
#else
#define ZELTO_X86 0
#endif

#endif  // ZELTO_X86_TARGET_H
