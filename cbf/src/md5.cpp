#include "md5.h"

#include "base64.h"

#include <cstring>

namespace zelto::cbf {
namespace {

inline std::uint32_t rotate(std::uint32_t x, int n) noexcept {
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t word(const unsigned char* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The four round functions in the forms with the shortest dependency
// chains: F and G as selections by xor, G's two terms added (they never
// share a set bit), I with its not folded in.
#define ZELTO_MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define ZELTO_MD5_G(a, b, c, d, m, k, s)                                      \
    a += (m) + (k) + ((d) & (b)) + (~(d) & (c));                              \
    a = rotate(a, s) + (b)
#define ZELTO_MD5_STEP(f, a, b, c, d, m, k, s) \
    a += f + (m) + (k);                        \
    a = rotate(a, s) + (b)

void blocks(std::uint32_t state[4], const unsigned char* data, std::size_t count) noexcept {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count > 0; --count, data += 64) {
        std::uint32_t m[16];
        for (int i = 0; i < 16; ++i) m[i] = word(data + 4 * i);
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        ZELTO_MD5_STEP(ZELTO_MD5_F(b, c, d), a, b, c, d, m[0], 0xd76aa478, 7);
        ZELTO_MD5_STEP(ZELTO_MD5_F(a, b, c), d, a, b, c, m[1], 0xe8c7b756, 12);
        ZELTO_MD5_STEP(ZELTO_MD5_F(d, a, b), c, d, a, b, m[2], 0x242070db, 17);
        ZELTO_MD5_STEP(ZELTO_MD5_F(c, d, a), b, c, d, a, m[3], 0xc1bdceee, 22);
        ZELTO_MD5_STEP(ZELTO_MD5_F(b, c, d), a, b, c, d, m[4], 0xf57c0faf, 7);
        ZELTO_MD5_STEP(ZELTO_MD5_F(a, b, c), d, a, b, c, m[5], 0x4787c62a, 12);
        ZELTO_MD5_STEP(ZELTO_MD5_F(d, a, b), c, d, a, b, m[6], 0xa8304613, 17);
        ZELTO_MD5_STEP(ZELTO_MD5_F(c, d, a), b, c, d, a, m[7], 0xfd469501, 22);
        ZELTO_MD5_STEP(ZELTO_MD5_F(b, c, d), a, b, c, d, m[8], 0x698098d8, 7);
        ZELTO_MD5_STEP(ZELTO_MD5_F(a, b, c), d, a, b, c, m[9], 0x8b44f7af, 12);
        ZELTO_MD5_STEP(ZELTO_MD5_F(d, a, b), c, d, a, b, m[10], 0xffff5bb1, 17);
        ZELTO_MD5_STEP(ZELTO_MD5_F(c, d, a), b, c, d, a, m[11], 0x895cd7be, 22);
        ZELTO_MD5_STEP(ZELTO_MD5_F(b, c, d), a, b, c, d, m[12], 0x6b901122, 7);
        ZELTO_MD5_STEP(ZELTO_MD5_F(a, b, c), d, a, b, c, m[13], 0xfd987193, 12);
        ZELTO_MD5_STEP(ZELTO_MD5_F(d, a, b), c, d, a, b, m[14], 0xa679438e, 17);
        ZELTO_MD5_STEP(ZELTO_MD5_F(c, d, a), b, c, d, a, m[15], 0x49b40821, 22);

        ZELTO_MD5_G(a, b, c, d, m[1], 0xf61e2562, 5);
        ZELTO_MD5_G(d, a, b, c, m[6], 0xc040b340, 9);
        ZELTO_MD5_G(c, d, a, b, m[11], 0x265e5a51, 14);
        ZELTO_MD5_G(b, c, d, a, m[0], 0xe9b6c7aa, 20);
        ZELTO_MD5_G(a, b, c, d, m[5], 0xd62f105d, 5);
        ZELTO_MD5_G(d, a, b, c, m[10], 0x02441453, 9);
        ZELTO_MD5_G(c, d, a, b, m[15], 0xd8a1e681, 14);
        ZELTO_MD5_G(b, c, d, a, m[4], 0xe7d3fbc8, 20);
        ZELTO_MD5_G(a, b, c, d, m[9], 0x21e1cde6, 5);
        ZELTO_MD5_G(d, a, b, c, m[14], 0xc33707d6, 9);
        ZELTO_MD5_G(c, d, a, b, m[3], 0xf4d50d87, 14);
        ZELTO_MD5_G(b, c, d, a, m[8], 0x455a14ed, 20);
        ZELTO_MD5_G(a, b, c, d, m[13], 0xa9e3e905, 5);
        ZELTO_MD5_G(d, a, b, c, m[2], 0xfcefa3f8, 9);
        ZELTO_MD5_G(c, d, a, b, m[7], 0x676f02d9, 14);
        ZELTO_MD5_G(b, c, d, a, m[12], 0x8d2a4c8a, 20);

        ZELTO_MD5_STEP((b ^ c ^ d), a, b, c, d, m[5], 0xfffa3942, 4);
        ZELTO_MD5_STEP((a ^ b ^ c), d, a, b, c, m[8], 0x8771f681, 11);
        ZELTO_MD5_STEP((d ^ a ^ b), c, d, a, b, m[11], 0x6d9d6122, 16);
        ZELTO_MD5_STEP((c ^ d ^ a), b, c, d, a, m[14], 0xfde5380c, 23);
        ZELTO_MD5_STEP((b ^ c ^ d), a, b, c, d, m[1], 0xa4beea44, 4);
        ZELTO_MD5_STEP((a ^ b ^ c), d, a, b, c, m[4], 0x4bdecfa9, 11);
        ZELTO_MD5_STEP((d ^ a ^ b), c, d, a, b, m[7], 0xf6bb4b60, 16);
        ZELTO_MD5_STEP((c ^ d ^ a), b, c, d, a, m[10], 0xbebfbc70, 23);
        ZELTO_MD5_STEP((b ^ c ^ d), a, b, c, d, m[13], 0x289b7ec6, 4);
        ZELTO_MD5_STEP((a ^ b ^ c), d, a, b, c, m[0], 0xeaa127fa, 11);
        ZELTO_MD5_STEP((d ^ a ^ b), c, d, a, b, m[3], 0xd4ef3085, 16);
        ZELTO_MD5_STEP((c ^ d ^ a), b, c, d, a, m[6], 0x04881d05, 23);
        ZELTO_MD5_STEP((b ^ c ^ d), a, b, c, d, m[9], 0xd9d4d039, 4);
        ZELTO_MD5_STEP((a ^ b ^ c), d, a, b, c, m[12], 0xe6db99e5, 11);
        ZELTO_MD5_STEP((d ^ a ^ b), c, d, a, b, m[15], 0x1fa27cf8, 16);
        ZELTO_MD5_STEP((c ^ d ^ a), b, c, d, a, m[2], 0xc4ac5665, 23);

        ZELTO_MD5_STEP((c ^ (b | ~d)), a, b, c, d, m[0], 0xf4292244, 6);
        ZELTO_MD5_STEP((b ^ (a | ~c)), d, a, b, c, m[7], 0x432aff97, 10);
        ZELTO_MD5_STEP((a ^ (d | ~b)), c, d, a, b, m[14], 0xab9423a7, 15);
        ZELTO_MD5_STEP((d ^ (c | ~a)), b, c, d, a, m[5], 0xfc93a039, 21);
        ZELTO_MD5_STEP((c ^ (b | ~d)), a, b, c, d, m[12], 0x655b59c3, 6);
        ZELTO_MD5_STEP((b ^ (a | ~c)), d, a, b, c, m[3], 0x8f0ccc92, 10);
        ZELTO_MD5_STEP((a ^ (d | ~b)), c, d, a, b, m[10], 0xffeff47d, 15);
        ZELTO_MD5_STEP((d ^ (c | ~a)), b, c, d, a, m[1], 0x85845dd1, 21);
        ZELTO_MD5_STEP((c ^ (b | ~d)), a, b, c, d, m[8], 0x6fa87e4f, 6);
        ZELTO_MD5_STEP((b ^ (a | ~c)), d, a, b, c, m[15], 0xfe2ce6e0, 10);
        ZELTO_MD5_STEP((a ^ (d | ~b)), c, d, a, b, m[6], 0xa3014314, 15);
        ZELTO_MD5_STEP((d ^ (c | ~a)), b, c, d, a, m[13], 0x4e0811a1, 21);
        ZELTO_MD5_STEP((c ^ (b | ~d)), a, b, c, d, m[4], 0xf7537e82, 6);
        ZELTO_MD5_STEP((b ^ (a | ~c)), d, a, b, c, m[11], 0xbd3af235, 10);
        ZELTO_MD5_STEP((a ^ (d | ~b)), c, d, a, b, m[2], 0x2ad7d2bb, 15);
        ZELTO_MD5_STEP((d ^ (c | ~a)), b, c, d, a, m[9], 0xeb86d391, 21);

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
#undef ZELTO_MD5_STEP

}  // namespace

md5::md5() noexcept : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, block_{} {}

void md5::update(const void* data, std::size_t size) noexcept {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    length_ += size;
    if (held_ != 0) {
        const std::size_t take = size < 64 - held_ ? size : 64 - held_;
        std::memcpy(block_ + held_, bytes, take);
        held_ += take;
        bytes += take;
        size -= take;
        if (held_ < 64) return;
        blocks(state_, block_, 1);
        held_ = 0;
    }
    blocks(state_, bytes, size / 64);
    bytes += size / 64 * 64;
    size %= 64;
    if (size != 0) std::memcpy(block_, bytes, size);
    held_ = size;
}

void md5::finish(unsigned char digest[16]) noexcept {
    const std::uint64_t bits = length_ * 8;
    unsigned char tail[72] = {0x80};
    const std::size_t pad = held_ < 56 ? 56 - held_ : 120 - held_;
    for (int i = 0; i < 8; ++i) tail[pad + static_cast<std::size_t>(i)] =
        static_cast<unsigned char>(bits >> (8 * i));
    update(tail, pad + 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
        }
    }
}

std::string md5_base64(const void* data, std::size_t size) {
    md5 hash;
    hash.update(data, size);
    unsigned char digest[16];
    hash.finish(digest);
    return base64(digest, sizeof digest);
}

}  // namespace zelto::cbf
