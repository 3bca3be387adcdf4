// Decompressing a CBF file no further than its own headers allow: the
// output is taken a piece at a time and held against expansion_limit, and
// the compressed bytes are read as the output needs them, so a file of
// terabytes, sparse or not, is no more read than expanded past them.
#ifndef ZELTO_CBF_EXPANSION_H
#define ZELTO_CBF_EXPANSION_H

#include "byte_buffer.h"

#include <cstddef>

namespace zelto::cbf {

// Where compressed bytes come from: read() gives up to `size` bytes, 0 at
// the end; a failure to read throws.
class byte_source {
public:
    virtual ~byte_source() = default;
    virtual std::size_t read(unsigned char* into, std::size_t size) = 0;
};

enum class compression { none, gzip, bzip2, xz };

// Recognised by the first bytes, not by a name.
compression compression_of(const unsigned char* data, std::size_t size) noexcept;
const char* compression_name(compression c) noexcept;

// Output taken from a decompressor at a time.
inline constexpr std::size_t expansion_piece = 1 << 20;
// Zero bytes a gzip file may hold between or after its members.
inline constexpr std::size_t max_gzip_padding = 1 << 22;

// The decompressed bytes of `packed`, read from where it stands; the
// file's failure past its headers, or where it does not decompress;
// ZELTO_CBF_UNSUPPORTED for a compression this build lacks.
byte_buffer expanded(byte_source& packed, compression c);

}  // namespace zelto::cbf

#endif
