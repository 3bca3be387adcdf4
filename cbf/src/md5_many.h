// MD5 of many streams at once, in the lanes of vector registers: each
// lane carries one stream's state, and a lane whose stream ends takes the
// next stream. The form is chosen once, for this CPU: AVX-512 (16 lanes, or 32 as two interleaved sets),
// AVX2 (16 lanes: two sets of 8) or one stream at a time; ZELTO_MD5_KERNEL=single|avx2|avx512
// forces one this CPU runs.
#ifndef ZELTO_CBF_MD5_MANY_H
#define ZELTO_CBF_MD5_MANY_H

#include <cstddef>
#include <cstdint>

namespace zelto::cbf {

enum class md5_kernel { single, avx2, avx512 };

const char* md5_kernel_name(md5_kernel k) noexcept;
bool md5_kernel_runs_here(md5_kernel k) noexcept;
// The form that md5_many runs.
md5_kernel selected_md5_kernel() noexcept;

struct md5_stream {
    const unsigned char* data;
    std::size_t size;
};

// digests[i] is the digest of streams[i]. Reads each stream's `size` bytes
// and nothing past them.
void md5_many(const md5_stream* streams, std::size_t count, unsigned char (*digests)[16]) noexcept;
// The same with the form named; one this CPU cannot run runs as `single`.
void md5_many_with(md5_kernel k, const md5_stream* streams, std::size_t count,
                   unsigned char (*digests)[16]) noexcept;

namespace detail {
// `blocks` whole blocks from each of the kernel's lanes: state holds a of
// every lane, then b, c and d; lanes[j] points to lane j's blocks.
void md5_lanes_avx2(std::uint32_t* state, const unsigned char* const* lanes,
                    std::size_t blocks) noexcept;
void md5_lanes_avx512(std::uint32_t* state, const unsigned char* const* lanes,
                      std::size_t blocks) noexcept;
inline constexpr std::size_t md5_avx2_lanes = 16;  // two interleaved sets of 8
inline constexpr std::size_t md5_avx512_lanes = 16;
// Two sets of 16 lanes, whose chains interleave: for 32 streams and more.
void md5_lanes_avx512_twice(std::uint32_t* state, const unsigned char* const* lanes,
                            std::size_t blocks) noexcept;
inline constexpr std::size_t md5_avx512_twice_lanes = 32;
}  // namespace detail

}  // namespace zelto::cbf

#endif
