/*
 * Computes MD5 in 64-byte blocks. md5_blocks folds whole blocks into a four-word state, and
 * md5_finish pads what is left, folds it in and writes the digest. The md5 class builds on both
 * for data that comes in pieces, holding back a partial block between updates, and md5_base64 runs
 * it over a single area.
 */
#include "md5.h"

#include "base64.h"
#include "md5_steps.h"

#include <cstring>

namespace zelto::cbf {
namespace {

// `n` must be from 1 to 31: at 0 the right shift would be by 32, which is undefined.
inline std::uint32_t rotate(std::uint32_t x, int n) noexcept {
    return (x << n) | (x >> (32 - n));
}

// Built from single bytes, so neither the machine's byte order nor the alignment of `p` matters.
inline std::uint32_t word(const unsigned char* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The round functions in the forms with the shortest dependency chains: F
// and G as selections by xor, G's two terms added (they never share a set
// bit), I with its not folded in.
#define ZELTO_MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define ZELTO_MD5_G(b, c, d) (((d) & (b)) + (~(d) & (c)))
#define ZELTO_MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define ZELTO_MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))
#define ZELTO_MD5_STEP(f, a, b, c, d, i, k, s) \
    a += ZELTO_MD5_##f(b, c, d) + m[i] + (k);  \
    a = rotate(a, s) + (b);

}  // namespace

void md5_blocks(std::uint32_t state[4], const unsigned char* data, std::size_t count) noexcept {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count > 0; --count, data += 64) {
        std::uint32_t m[16];
        for (int i = 0; i < 16; ++i) m[i] = word(data + 4 * i);
        // The state before the block is added back after its steps.
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        ZELTO_MD5_STEPS(ZELTO_MD5_STEP)
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef ZELTO_MD5_F
#undef ZELTO_MD5_G
#undef ZELTO_MD5_H
#undef ZELTO_MD5_I
#undef ZELTO_MD5_STEP

void md5_finish(std::uint32_t state[4], const unsigned char* rest, std::size_t rest_size,
                std::uint64_t length, unsigned char digest[16]) noexcept {
    // The rest, the 0x80 byte, zeros to 56 bytes past a block's start, and
    // the length in bits: one block or two.
    unsigned char tail[128] = {};
    // With nothing left over `rest` may be null, which memcpy must not be given.
    if (rest_size != 0) std::memcpy(tail, rest, rest_size);
    tail[rest_size] = 0x80;
    // The 0x80 byte and the 8 length bytes must fit: 55 + 1 + 8 is just 64, so from 56 on a second
    // block is needed.
    const std::size_t size = rest_size < 56 ? 64 : 128;
    const std::uint64_t bits = length * 8;
    for (int i = 0; i < 8; ++i) tail[size - 8 + static_cast<std::size_t>(i)] =
        static_cast<unsigned char>(bits >> (8 * i));
    md5_blocks(state, tail, size / 64);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (8 * j));
        }
    }
}

md5::md5() noexcept : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, block_{} {}

void md5::update(const void* data, std::size_t size) noexcept {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    length_ += size;
    // A held partial block is filled first. With 10 bytes held and 100 coming, 54 complete it and
    // the other 46 are held in turn.
    if (held_ != 0) {
        const std::size_t take = size < 64 - held_ ? size : 64 - held_;
        std::memcpy(block_ + held_, bytes, take);
        held_ += take;
        bytes += take;
        size -= take;
        if (held_ < 64) return;
        md5_blocks(state_, block_, 1);
        held_ = 0;
    }
    // Whole blocks are hashed where they lie, without a copy.
    md5_blocks(state_, bytes, size / 64);
    bytes += size / 64 * 64;
    size %= 64;
    if (size != 0) std::memcpy(block_, bytes, size);
    // Fewer than 64 bytes are held after every update, as md5_finish needs for its tail.
    held_ = size;
}

void md5::finish(unsigned char digest[16]) noexcept {
    md5_finish(state_, block_, held_, length_, digest);
}

std::string md5_base64(const void* data, std::size_t size) {
    md5 hash;
    hash.update(data, size);
    unsigned char digest[16];
    hash.finish(digest);
    return base64(digest, sizeof digest);
}

}  // namespace zelto::cbf
