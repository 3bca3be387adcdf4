// How far a block loop may go: what a 64-byte block of mixed records reads
// and writes at most, and how many blocks from a point on have that room
// before both ends. Shared by the x86 block loop (x86/mixed_blocks.h) and
// the WebAssembly one (wasm/simd128.cpp), whose blocks take the same room.
#ifndef ZELTO_BLOCK_BOUNDS_H
#define ZELTO_BLOCK_BOUNDS_H

#include <cstddef>
#include <cstdint>

#include "kernels.h"

namespace zelto::detail {

// Bytes a fast block reads: its 64 and the rest of its last window's load.
inline constexpr std::ptrdiff_t block_read = 72;
// Bytes of output it may store: a window's 32 from up to 56 values in.
inline constexpr std::ptrdiff_t block_write = 256;

// How many blocks from `in` and `out` on have their own bytes and the next
// block's in the stream, and room for their largest writes.
constexpr std::ptrdiff_t blocks_that_fit(const decode_cursor& c, const std::uint8_t* in,
                                         const std::uint8_t* out) {
    const std::ptrdiff_t by_stream = (c.in_end - in - block_read) / 64;
    const std::ptrdiff_t by_output = (c.out_end - out) / block_write;
    return by_stream < by_output ? by_stream : by_output;
}

}  // namespace zelto::detail

#endif  // ZELTO_BLOCK_BOUNDS_H
