// MD5, for Content-MD5: the library's own, one stream at a time.
#ifndef ZELTO_CBF_MD5_H
#define ZELTO_CBF_MD5_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelto::cbf {

class md5 {
public:
    md5() noexcept;
    void update(const void* data, std::size_t size) noexcept;
    // The 16-byte digest; the hash is spent after it.
    void finish(unsigned char digest[16]) noexcept;

private:
    std::uint32_t state_[4];
    std::uint64_t length_ = 0;
    unsigned char block_[64];
    std::size_t held_ = 0;
};

// The hash on its state (a, b, c, d), for the forms that hash many streams
// at once: `count` whole blocks of 64 bytes hashed into it; and its end,
// with the `rest_size` (under 64) bytes past the last whole block and the
// stream's `length`, giving the digest.
void md5_blocks(std::uint32_t state[4], const unsigned char* data, std::size_t count) noexcept;
void md5_finish(std::uint32_t state[4], const unsigned char* rest, std::size_t rest_size,
                std::uint64_t length, unsigned char digest[16]) noexcept;

// The digest of `size` bytes at `data`, base64, as Content-MD5 states it.
std::string md5_base64(const void* data, std::size_t size);

}  // namespace zelto::cbf

#endif
