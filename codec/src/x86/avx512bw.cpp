// AVX-512BW kernel: the steps of avx512_ops.h.
#include "target.h"

#if ZELTO_X86
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 intrinsics start from an undefined register, which
// its flow analysis reports once they are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define ZELTO_KERNEL_ISA ZELTO_ISA_AVX512BW
#include "avx512_ops.h"
#include "kernel_loops.h"

namespace zelto::detail {

ZELTO_KERNEL_ENTRY_POINTS(avx512bw)

}  // namespace zelto::detail

#endif  // ZELTO_X86
