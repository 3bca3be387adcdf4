// The bit logic of a 64-byte block of mixed short and medium records: from
// the masks of its 0x80 bytes, which of them open records, where its
// records start, and how many start in each of its eight-byte windows.
// Plain integer work, for every kernel that decodes by blocks (the x86
// ones' x86/mixed_blocks.h, the WebAssembly one's wasm/simd128.cpp); bit i
// of a mask stands for byte i of the block.
//
// A block starts at a record, or two or fewer bytes after one whose
// payload runs into it (`carried`). Where no 0x80 byte lies in the two
// bytes after another one (nor in the two bytes past the block after one
// near its end), every 0x80 opens a medium record: a marker in a payload,
// and the 00 80 field of a long record, both show as such a pair. Then the
// record starts are all the bytes that no marker's payload covers, known
// for the whole block at once.
#ifndef ZELTO_BLOCK_MASKS_H
#define ZELTO_BLOCK_MASKS_H

#include <cstdint>

// The steps below are inlined as the kernels' own are (ZELTO_TARGET_INLINE)
// but with no instruction set, so that a test can call them: as plain
// constexpr functions, GCC gave the kernels other code.
#define ZELTO_MASK_STEP static inline __attribute__((always_inline)) constexpr

namespace zelto::detail {

// x rotated right: one instruction with BMI2, where a shift that keeps x
// takes two.
constexpr std::uint64_t rotated_right(std::uint64_t x, int bits) {
    return bits == 0 ? x : x >> bits | x << (64 - bits);
}

// Records that start in a block at least: its first two bytes may be the
// payload of a record before it, and no record takes more than three.
inline constexpr unsigned fewest_block_records = 21;

// The 0x80 bytes of `m` with another among the two bytes before them. Where
// a block's own 0x80 bytes (`bytes & ~carried`) have none, every one opens
// a record, and block_record_markers gives them back as they are.
ZELTO_MASK_STEP std::uint64_t behind_another(std::uint64_t m) { return m & (m << 1 | m << 2); }

// What the markers found by block_record_markers leave in question, in
// two parts: in the block, the 0x80 bytes that are neither a marker nor
// its payload, and the markers whose field may be 00 80 (a 0x80 two bytes
// on); at its edge (bits 0 and 1 for bytes 62 and 63), the markers whose
// field may be 00 80 with the next block's first two bytes (`after`).
ZELTO_MASK_STEP std::uint64_t unsettled_in_block(std::uint64_t bytes, std::uint64_t carried,
                                                std::uint64_t markers) {
    const std::uint64_t own = bytes & ~carried;
    const std::uint64_t payload = markers << 1 | markers << 2;
    return (own & ~markers & ~payload) | (markers & bytes >> 2);
}
ZELTO_MASK_STEP unsigned unsettled_at_edge(std::uint64_t markers, unsigned after) {
    return static_cast<unsigned>(markers >> 62) & after;
}

// Which 0x80 bytes of a block open records, from the mask of them all
// (`bytes`, bit i for byte i), that of the block's first bytes that are
// the payload of a record before it (`carried`), and that of the 0x80
// bytes among the two bytes after the block (`after`, bits 0 and 1); with
// `found` false where it takes more than the two rounds below, or where a
// long record may start. A 0x80 with none within the two bytes before it
// opens a record: only a marker there could make it payload. Those
// records' payloads are then known, and their 0x80 bytes drop out of the
// question; the second round settles what is left, or gives up. One round
// would give up on a medium record whose low byte is 0x80 (a difference of
// 128, -128 or 384, the commonest of bright frames) before another medium
// one.
ZELTO_MASK_STEP std::uint64_t block_record_markers(std::uint64_t bytes, std::uint64_t carried,
                                                  unsigned after, bool& found) {
    // behind_another through a lambda: GCC lays out the x86 kernels' code
    // otherwise for direct calls (tools/compare-code.sh tells).
    const auto behind_one = [](std::uint64_t m) { return behind_another(m); };
    const std::uint64_t own = bytes & ~carried;
    // Both rounds always, without a branch that the next block would wait
    // for: where the first settles everything, the second finds the same.
    const std::uint64_t first = own & ~behind_one(own);
    const std::uint64_t undecided = own & ~(first << 1 | first << 2);
    const std::uint64_t markers = undecided & ~behind_one(undecided);
    // Every 0x80 payload, and no marker whose field may be 00 80.
    found = (unsettled_in_block(bytes, carried, markers) | unsettled_at_edge(markers, after)) == 0;
    return markers;
}

// The bytes in question as one mask, bit i for byte i. Below the lowest of
// them, the markers and the record starts are the stream's, and that byte
// starts a record: a long one, or one that the scalar rules must settle.
ZELTO_MASK_STEP std::uint64_t block_unsettled(std::uint64_t bytes, std::uint64_t carried,
                                             unsigned after, std::uint64_t markers) {
    return unsettled_in_block(bytes, carried, markers) |
           std::uint64_t{unsettled_at_edge(markers, after)} << 62;
}

// The bytes of a block where records start: all but the payloads of its
// medium records (`markers`, from block_record_markers) and of the record
// before it (`carried`).
ZELTO_MASK_STEP std::uint64_t block_record_starts(std::uint64_t markers, std::uint64_t carried) {
    return ~(markers << 1 | markers << 2 | carried);
}

// The markers at a block's last two bytes, bits 0 and 1: what the next
// block needs of this one (its `edge`).
ZELTO_MASK_STEP unsigned block_edge(std::uint64_t markers) {
    return static_cast<unsigned>(markers >> 62);
}

// The first bytes of a block that are the payload of the markers at the
// block before's last two bytes (`edge`): its `carried`.
ZELTO_MASK_STEP std::uint64_t carried_payload(unsigned edge) { return edge | edge >> 1; }

// Byte w of the result: the records that start in window w of a block.
constexpr std::uint64_t records_in_windows(std::uint64_t starts) {
    std::uint64_t counts = starts - ((starts >> 1) & 0x5555555555555555u);
    counts = (counts & 0x3333333333333333u) + ((counts >> 2) & 0x3333333333333333u);
    return (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
}

// Byte w of the result: the records that start in windows 0 .. w of a
// block. Byte counts summed by a multiply: a popcount and an addition a
// window would be a sixth of the block's instructions.
constexpr std::uint64_t records_through_windows(std::uint64_t starts) {
    return records_in_windows(starts) * 0x0101010101010101u;
}

// The records that start before window w, from records_through_windows.
constexpr unsigned records_before_window(std::uint64_t through, int w) {
    return w == 0 ? 0 : static_cast<std::uint8_t>(rotated_right(through, 8 * (w - 1)));
}

}  // namespace zelto::detail

#undef ZELTO_MASK_STEP

#endif  // ZELTO_BLOCK_MASKS_H
