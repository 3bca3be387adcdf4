// The table by which the block loops gather each eight-byte window of a
// 64-byte block of short and medium records into int16 lanes, one a
// record, from the markers at the window's bytes and the two before it
// (block_masks.h finds them): a byte shuffle of the window's sixteen bytes
// (x86's pshufb, WebAssembly's i8x16.swizzle, which both give 0 for an
// index of 0x80). Shared by the x86 kernels (x86/block_windows.h) and the
// WebAssembly one (wasm/simd128.cpp).
#ifndef ZELTO_BLOCK_WINDOW_GATHERS_H
#define ZELTO_BLOCK_WINDOW_GATHERS_H

#include <cstdint>

#include "block_masks.h"

// Inlined as the kernels' own steps are, with no instruction set; see
// block_masks.h.
#define ZELTO_GATHER_STEP static inline __attribute__((always_inline)) constexpr

namespace zelto::detail {

// Fills `gather` for the window whose markers at bytes -2 .. 7 are
// `markers` (bit 0: byte -2) and returns how many records start in it. A
// marker at -1 or -2 makes the window's first two or one bytes payload.
// int16 lane j gets the bytes gather[2j], gather[2j+1] of the window's
// sixteen: a short record's byte and a zero (0x80), or a medium record's
// payload; lanes past the window's records get zeros, so a prefix sum's
// last lane is the window's total.
constexpr unsigned gather_window(unsigned markers, std::uint8_t (&gather)[16]) {
    unsigned pos = (markers & 2u) ? 2 : (markers & 1u) ? 1 : 0;
    unsigned j = 0;
    for (; pos < 8; ++j) {
        if ((markers >> (pos + 2)) & 1u) {
            gather[2 * j] = static_cast<std::uint8_t>(pos + 1);
            gather[2 * j + 1] = static_cast<std::uint8_t>(pos + 2);
            pos += 3;
        } else {
            gather[2 * j] = static_cast<std::uint8_t>(pos);
            gather[2 * j + 1] = 0x80;
            pos += 1;
        }
    }
    const unsigned records = j;
    for (; j < 8; ++j) gather[2 * j] = gather[2 * j + 1] = 0x80;
    return records;
}

struct block_window_gathers {
    // Indexed by the markers at window bytes -2 .. 7 (gather_window).
    alignas(16) std::uint8_t by_markers[1024][16];
};

constexpr block_window_gathers make_block_window_gathers() {
    block_window_gathers t{};
    for (unsigned markers = 0; markers < 1024; ++markers) gather_window(markers, t.by_markers[markers]);
    return t;
}

// Byte offset of window w's entry in a block_window_gathers: its index, the
// markers at its bytes -2 .. 7, times 16, the entry's size. For w < 7
// that is bits 8w + 4 .. 8w + 13 of markers << 6 | edge << 4 (`scaled`),
// where `edge` holds the markers at the two bytes before the block.
ZELTO_GATHER_STEP unsigned window_entry(std::uint64_t markers, std::uint64_t scaled, int w) {
    if (w == 7) return static_cast<unsigned>(markers >> 50) & 0x3FF0u;
    return static_cast<unsigned>(rotated_right(scaled, 8 * w)) & 0x3FF0u;
}

}  // namespace zelto::detail

#undef ZELTO_GATHER_STEP

#endif  // ZELTO_BLOCK_WINDOW_GATHERS_H
