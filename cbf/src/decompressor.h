// One compression library's decoder, stream by stream, behind one face:
// the drivers in expansion.cpp take its output a piece at a time and hold
// it against what the file's headers allow.
#ifndef ZELTO_CBF_DECOMPRESSOR_H
#define ZELTO_CBF_DECOMPRESSOR_H

#include <cstddef>
#include <memory>
#include <string>

namespace zelto::cbf {

// What the library said of input it could not decompress, in the words
// Python's zlib, bz2 and lzma modules use, which zelto_cbf's message quotes.
struct decompression_error {
    std::string text;
};

class decompressor {
public:
    virtual ~decompressor() = default;
    // Readies it for a new stream (a gzip member, a bzip2 or xz stream).
    virtual void start() = 0;
    // Decompresses from `in` (`in_size` bytes) into `out` (`out_size`
    // bytes), advancing all four past what it took and gave, until the
    // output is full, the input spent or the stream ended; true at its
    // end. Throws decompression_error for damaged input.
    virtual bool step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
                      std::size_t& out_size) = 0;
};

// Null where the build was made without that library.
std::unique_ptr<decompressor> gzip_decompressor();
std::unique_ptr<decompressor> bzip2_decompressor();
std::unique_ptr<decompressor> xz_decompressor();

}  // namespace zelto::cbf

#endif
