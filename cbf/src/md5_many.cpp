#include "md5_many.h"

#include "md5.h"
#include "x86/target.h"

#include "zelto/codec.h"

#include <cstdlib>
#include <cstring>

namespace zelto::cbf {
namespace {

constexpr const char* kernel_names[] = {"single", "avx2", "avx512"};
constexpr std::uint32_t initial_state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

md5_kernel choose_md5_kernel() noexcept {
    if (const char* forced = std::getenv("ZELTO_MD5_KERNEL")) {
        for (int i = 0; i < 3; ++i) {
            const auto k = static_cast<md5_kernel>(i);
            if (std::strcmp(forced, kernel_names[i]) == 0 && md5_kernel_runs_here(k)) return k;
        }
    }
    if (md5_kernel_runs_here(md5_kernel::avx512)) return md5_kernel::avx512;
    if (md5_kernel_runs_here(md5_kernel::avx2)) return md5_kernel::avx2;
    return md5_kernel::single;
}

// `count` streams through a kernel of `lanes` lanes. Each lane
// runs as many whole blocks as the shortest stream in the lanes has left,
// so that no lane reads past its stream; a lane without a stream reads
// another lane's blocks and its state is dropped. The stream that ends
// there is finished one at a time (its last bytes and padding, one block
// or two), and the lane takes the next stream.
template <std::size_t lanes>
void hash_in_lanes(void (*kernel)(std::uint32_t*, const unsigned char* const*, std::size_t),
                   const md5_stream* streams, std::size_t count,
                   unsigned char (*digests)[16]) noexcept {
    std::uint32_t state[4 * lanes];
    const unsigned char* data[lanes];
    std::size_t blocks_left[lanes];
    std::size_t stream_of[lanes];
    bool busy[lanes] = {};
    std::size_t next = 0;
    auto finish = [&](std::size_t s, std::uint32_t lane_state[4]) {
        const std::size_t whole = streams[s].size / 64 * 64;
        md5_finish(lane_state, streams[s].data + whole, streams[s].size - whole, streams[s].size,
                   digests[s]);
    };
    // Gives the lane the next stream with a whole block; the streams
    // shorter than a block are finished on the way.
    auto fill = [&](std::size_t j) {
        busy[j] = false;
        while (next < count) {
            const std::size_t s = next++;
            if (streams[s].size < 64) {
                std::uint32_t fresh[4] = {initial_state[0], initial_state[1], initial_state[2],
                                          initial_state[3]};
                finish(s, fresh);
                continue;
            }
            for (std::size_t r = 0; r < 4; ++r) state[r * lanes + j] = initial_state[r];
            data[j] = streams[s].data;
            blocks_left[j] = streams[s].size / 64;
            stream_of[j] = s;
            busy[j] = true;
            return;
        }
    };
    for (std::size_t j = 0; j < lanes; ++j) fill(j);
    for (;;) {
        std::size_t running = 0, first = 0, fewest = 0;
        for (std::size_t j = 0; j < lanes; ++j) {
            if (!busy[j]) continue;
            if (running == 0 || blocks_left[j] < fewest) fewest = blocks_left[j];
            if (running++ == 0) first = j;
        }
        if (running < 2) break;
        const unsigned char* from[lanes];
        for (std::size_t j = 0; j < lanes; ++j) from[j] = busy[j] ? data[j] : data[first];
        kernel(state, from, fewest);
        for (std::size_t j = 0; j < lanes; ++j) {
            if (!busy[j]) continue;
            data[j] += 64 * fewest;
            blocks_left[j] -= fewest;
            if (blocks_left[j] != 0) continue;
            std::uint32_t lane_state[4];
            for (std::size_t r = 0; r < 4; ++r) lane_state[r] = state[r * lanes + j];
            finish(stream_of[j], lane_state);
            fill(j);
        }
    }
    // One stream left at most: it ends on its own.
    for (std::size_t j = 0; j < lanes; ++j) {
        if (!busy[j]) continue;
        std::uint32_t lane_state[4];
        for (std::size_t r = 0; r < 4; ++r) lane_state[r] = state[r * lanes + j];
        md5_blocks(lane_state, data[j], blocks_left[j]);
        finish(stream_of[j], lane_state);
    }
}

void hash_one_by_one(const md5_stream* streams, std::size_t count,
                     unsigned char (*digests)[16]) noexcept {
    for (std::size_t s = 0; s < count; ++s) {
        md5 hash;
        hash.update(streams[s].data, streams[s].size);
        hash.finish(digests[s]);
    }
}

}  // namespace

const char* md5_kernel_name(md5_kernel k) noexcept {
    const int i = static_cast<int>(k);
    return i >= 0 && i < 3 ? kernel_names[i] : "unknown";
}

bool md5_kernel_runs_here(md5_kernel k) noexcept {
    switch (k) {
        case md5_kernel::single:
            return true;
#if ZELTO_X86
        // The codec's reading of the CPU, made once: its AVX2 kernel needs
        // what these need, and its AVX-512BW kernel AVX-512F and more.
        case md5_kernel::avx2:
            return kernel_supported(kernel::avx2);
        case md5_kernel::avx512:
            return kernel_supported(kernel::avx512bw);
#endif
        default:
            return false;
    }
}

md5_kernel selected_md5_kernel() noexcept {
    static const md5_kernel chosen = choose_md5_kernel();
    return chosen;
}

void md5_many(const md5_stream* streams, std::size_t count, unsigned char (*digests)[16]) noexcept {
    md5_many_with(selected_md5_kernel(), streams, count, digests);
}

void md5_many_with(md5_kernel k, const md5_stream* streams, std::size_t count,
                   unsigned char (*digests)[16]) noexcept {
    if (count < 2 || !md5_kernel_runs_here(k)) k = md5_kernel::single;
    switch (k) {
#if ZELTO_X86
        case md5_kernel::avx512:
            // Each lane's chain of steps is long, so two sets run faster
            // than one where there are streams for both.
            if (count >= detail::md5_avx512_twice_lanes) {
                hash_in_lanes<detail::md5_avx512_twice_lanes>(detail::md5_lanes_avx512_twice,
                                                              streams, count, digests);
            } else {
                hash_in_lanes<detail::md5_avx512_lanes>(detail::md5_lanes_avx512, streams, count,
                                                        digests);
            }
            return;
        case md5_kernel::avx2:
            hash_in_lanes<detail::md5_avx2_lanes>(detail::md5_lanes_avx2, streams, count, digests);
            return;
#endif
        default:
            hash_one_by_one(streams, count, digests);
    }
}

}  // namespace zelto::cbf
