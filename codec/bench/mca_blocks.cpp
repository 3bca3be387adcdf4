// A kernel's block bodies laid out for llvm-mca, which models the pipes of
// CPUs that are not at hand (tools/mca-blocks.sh compiles this once for
// each kernel it names in MCA_KERNEL, whose file it includes): decoding a
// block of mixed records and encoding a block with medium records, each
// the kernel's way and the AVX-512BW kernel's (by packed lanes, a bright
// block's forty records as five groups of eight, which AVX2 does not take;
// by groups of four records), encoding as the stretches of blocks with
// medium records take it. The SSE4.1 kernel decodes no such blocks;
// only its encoding is here. Each is its loop's body as a bright frame
// takes it (every block's markers settled, every block medium), between
// the comments llvm-mca reads. Its tests branch over an empty asm, as the
// loop's branches would, but the loop's exits are left out.
#define MCA_STRING(x) #x
#define MCA_FILE(kernel) MCA_STRING(x86/kernel.cpp)
#include MCA_FILE(MCA_KERNEL)

// The comment llvm-mca reads at a region's BEGIN or END: the region's
// name, with "_avx512bw_way" after it for the AVX-512BW kernel's way.
#define MCA_MARK(edge, region, avx512bw_way)                                            \
    do {                                                                                \
        if constexpr (avx512bw_way) {                                                   \
            asm volatile("# LLVM-MCA-" #edge " " #region "_avx512bw_way" ::: "memory"); \
        } else {                                                                        \
            asm volatile("# LLVM-MCA-" #edge " " #region ::: "memory");                 \
        }                                                                               \
    } while (0)

namespace zelto::detail {

template <class ops, bool avx512bw_way>
ZELTO_TARGET(ZELTO_KERNEL_ISA) __attribute__((used, noinline))
std::uint8_t* mca_decode_block(const std::uint8_t* in, std::uint8_t* out, __m256i* last) {
    __m256i running = *last;
    std::uint64_t bytes = ops::block_markers(in), carried = 0;
    unsigned edge = 0;
    alignas(16) std::int16_t lanes[2][64 + 8];
    int gathering = 0;
    do {
        MCA_MARK(BEGIN, decode_block, avx512bw_way);
        const std::uint64_t next_bytes = ops::block_markers(in + 64);
        bool found;
        const std::uint64_t markers =
            block_record_markers(bytes, carried, static_cast<unsigned>(next_bytes) & 3u, found);
        if (!found) asm volatile("");
        const std::uint64_t starts = block_record_starts(markers, carried);
        if constexpr (avx512bw_way) {
            const unsigned records = gather_block(in, lanes[gathering], markers, starts, edge);
            const std::int16_t* const before = lanes[gathering ^ 1];
            for (int group = 0; group < 5; ++group) {
                running = ops::put_window(out + 32 * group, lanes_at(before + 8 * group), running);
            }
            out += 4 * records;
            gathering ^= 1;
        } else if constexpr (ops::blocks == block_way::whole) {
            running = ops::put_block(in, out, markers, starts, running);
            out += 4 * __builtin_popcountll(starts);
        } else {
            running = put_block_by_windows(in, out, markers, starts, edge, running);
            out += 4 * __builtin_popcountll(starts);
        }
        in += 64;
        edge = block_edge(markers);
        carried = carried_payload(edge);
        bytes = next_bytes;
        MCA_MARK(END, decode_block, avx512bw_way);
    } while (in != nullptr);
    *last = running;
    return out;
}

template <class ops, bool avx512bw_way>
ZELTO_TARGET(ZELTO_KERNEL_ISA) __attribute__((used, noinline))
std::uint8_t* mca_encode_block(const std::uint8_t* in, std::uint8_t* out) {
    unsigned to_mark = mixed_run_end;
    do {
        MCA_MARK(BEGIN, encode_block, avx512bw_way);
        const typename ops::diffs_t d = ops::template differences<false>(ops::load(in), in - 4);
        if (!ops::all_within(d, largest_medium)) asm volatile("");
        out = ops::put_medium_block(out, d);
        if (--to_mark == 0) asm volatile("");
        in += 64;
        MCA_MARK(END, encode_block, avx512bw_way);
    } while (in != nullptr);
    return out;
}

// The kernel's ops, and the AVX-512BW kernel's.
#define MCA_PASTE(a, b) a##b
#define MCA_OPS(kernel) MCA_PASTE(kernel, _ops)
using kernel_ops = MCA_OPS(MCA_KERNEL);
#ifdef ZELTO_X86_AVX512_OPS_H
using avx512bw_way_ops = avx512bw_ops;
template std::uint8_t* mca_encode_block<avx512bw_ops, true>(const std::uint8_t*, std::uint8_t*);
#else
using avx512bw_way_ops = kernel_ops;
#endif
template std::uint8_t* mca_encode_block<kernel_ops, false>(const std::uint8_t*, std::uint8_t*);

// The decoding bodies, of a kernel that decodes such blocks.
template <class ops, class way_ops>
__attribute__((used)) void mca_decoders(const std::uint8_t* in, std::uint8_t* out, __m256i* last) {
    if constexpr (ops::blocks != block_way::records) {
        mca_decode_block<ops, false>(in, out, last);
        mca_decode_block<way_ops, true>(in, out, last);
    }
}
template void mca_decoders<kernel_ops, avx512bw_way_ops>(const std::uint8_t*, std::uint8_t*,
                                                        __m256i*);

}  // namespace zelto::detail
