// How a vector kernel decodes a stretch where short and medium records mix:
// the one choice its ops make between the block loop's strategies
// (`static constexpr block_way blocks = ...`; see kernel_loops.h).
// Whether the block loop is compiled as a function of its own
// (decodes_blocks_apart) is a choice apart, open to every way.
#ifndef ZELTO_X86_BLOCK_WAY_H
#define ZELTO_X86_BLOCK_WAY_H

namespace zelto::detail {

enum class block_way {
    // No blocks: record by record through the checked loop of
    // mixed_records.h.
    records,
    // 64-byte blocks (mixed_blocks.h), each eight-byte window's values
    // summed and written from its registers (put_block_by_windows); a block
    // of short records between marked ones is taken by two wide steps
    // without leaving the loop.
    windows,
    // 64-byte blocks, the windows' lanes packed one after another and
    // summed eight at a time by ops::put_window (gather_block,
    // put_gathered); a block of short records hands back to the wide loop.
    packed,
    // 64-byte blocks, each in one call of ops::put_block, a block of short
    // records between marked ones included.
    whole,
};

}  // namespace zelto::detail

#endif  // ZELTO_X86_BLOCK_WAY_H
