// Vector stores that either go through the caches or stream past them.
// Streaming stores write whole lines without reading them from memory
// first, which would double the traffic of a large output.
#ifndef ZELTO_X86_STORES_H
#define ZELTO_X86_STORES_H

#include "target.h"

#if ZELTO_X86
#include <immintrin.h>

#include <cstdint>

namespace zelto::detail {

// The line size of x86-64 cores.
inline constexpr std::uintptr_t cache_line = 64;

template <bool streaming>
ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) void store_vector(__m128i* p, __m128i v) {
    if (streaming) {
        _mm_stream_si128(p, v);
    } else {
        _mm_storeu_si128(p, v);
    }
}

template <bool streaming>
ZELTO_TARGET_INLINE(ZELTO_ISA_AVX2) void store_vector(__m256i* p, __m256i v) {
    if (streaming) {
        _mm256_stream_si256(p, v);
    } else {
        _mm256_storeu_si256(p, v);
    }
}

// Copies the 64 bytes at `from` to the line at `to` with streaming stores;
// both are 64-byte aligned.
ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) void stream_line(std::uint8_t* to, const std::uint8_t* from) {
    const auto* source = reinterpret_cast<const __m128i*>(from);
    auto* target = reinterpret_cast<__m128i*>(to);
    for (int i = 0; i < 4; ++i) _mm_stream_si128(target + i, _mm_load_si128(source + i));
}

}  // namespace zelto::detail

#endif  // ZELTO_X86
#endif  // ZELTO_X86_STORES_H
