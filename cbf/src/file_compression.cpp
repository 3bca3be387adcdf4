/*
 * Packs a whole buffer into one gzip, bzip2 or xz stream. level_of settles the level first, and
 * compressed then hands the data to the encoder. The encoders share one loop: offer input and a
 * piece of output room, run the library, keep what it wrote, and go on until it reports the
 * stream's end. An error the library reports on the way becomes std::bad_alloc, after its state is
 * released.
 */
#include "file_compression.h"

#include "failure.h"

#include <climits>
#include <cstdint>
#include <new>
#include <string>

#ifdef ZELTO_CBF_WITH_ZLIB
#include <zlib.h>
#endif
#ifdef ZELTO_CBF_WITH_BZIP2
#include <bzlib.h>
#endif
#ifdef ZELTO_CBF_WITH_XZ
#include <lzma.h>
#endif

namespace zelto::cbf {
namespace {

// Output room asked for on each round; unused in a build without any of the three libraries.
[[maybe_unused]] constexpr std::size_t piece = 1 << 20;

// Each kind's levels and default, those of its own command-line tool.
struct level_range {
    const char* name;
    int low, high, fallback;
};
// Indexed by compression - ZELTO_CBF_GZIP, so the rows must follow the order of the C API's
// constants.
constexpr level_range levels[] = {
    {"gzip", 1, 9, 6},
    {"bzip2", 1, 9, 9},
    {"xz", 0, 9, 6},
};

[[noreturn, maybe_unused]] void unsupported(const char* name) {
    fail(ZELTO_CBF_UNSUPPORTED,
         std::string("this library was built without ") + name + " support");
}

#ifdef ZELTO_CBF_WITH_ZLIB
byte_buffer gzip(const unsigned char* data, std::size_t size, int level) {
    z_stream s{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&s, level, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    byte_buffer out;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // avail_in is narrower than size_t on common 64-bit platforms, so a longer input goes in
        // slices of at most UINT_MAX bytes.
        const uInt give = size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size);
        s.next_in = const_cast<Bytef*>(data);
        s.avail_in = give;
        s.next_out = out.room_for(piece);
        s.avail_out = piece;
        // Z_FINISH is given once all that remains fits in one slice, and stays in force because
        // size only shrinks. Empty input finishes at once and still yields a valid stream.
        status = deflate(&s, give == size ? Z_FINISH : Z_NO_FLUSH);
        data += give - s.avail_in;
        size -= give - s.avail_in;
        out.grow(piece - s.avail_out);
        if (status == Z_STREAM_ERROR) {
            deflateEnd(&s);
            throw std::bad_alloc();
        }
    }
    deflateEnd(&s);
    return out;
}
#endif

#ifdef ZELTO_CBF_WITH_BZIP2
byte_buffer bzip2(const unsigned char* data, std::size_t size, int level) {
    bz_stream s{};
    if (BZ2_bzCompressInit(&s, level, 0, 0) != BZ_OK) throw std::bad_alloc();
    byte_buffer out;
    int status = BZ_RUN_OK;
    while (status != BZ_STREAM_END) {
        const unsigned give = size > UINT_MAX ? UINT_MAX : static_cast<unsigned>(size);
        s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
        s.avail_in = give;
        s.next_out = reinterpret_cast<char*>(out.room_for(piece));
        s.avail_out = piece;
        // Once BZ_FINISH has begun, libbz2 expects each further call to offer exactly the input it
        // left. Moving data and size by what was consumed keeps to that.
        status = BZ2_bzCompress(&s, give == size ? BZ_FINISH : BZ_RUN);
        data += give - s.avail_in;
        size -= give - s.avail_in;
        out.grow(piece - s.avail_out);
        // Only negative codes are errors; BZ_RUN_OK and BZ_FINISH_OK are positive and mean there
        // is more to do.
        if (status < 0) {
            BZ2_bzCompressEnd(&s);
            throw std::bad_alloc();
        }
    }
    BZ2_bzCompressEnd(&s);
    return out;
}
#endif

#ifdef ZELTO_CBF_WITH_XZ
byte_buffer xz(const unsigned char* data, std::size_t size, int level) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_easy_encoder(&s, static_cast<std::uint32_t>(level), LZMA_CHECK_CRC64) != LZMA_OK)
        throw std::bad_alloc();
    byte_buffer out;
    // Here avail_in holds a full 64-bit size, so the input is set once, the library advances it,
    // and every call can say LZMA_FINISH.
    s.next_in = data;
    s.avail_in = size;
    lzma_ret status = LZMA_OK;
    while (status != LZMA_STREAM_END) {
        s.next_out = out.room_for(piece);
        s.avail_out = piece;
        status = lzma_code(&s, LZMA_FINISH);
        out.grow(piece - s.avail_out);
        if (status != LZMA_OK && status != LZMA_STREAM_END) {
            lzma_end(&s);
            throw std::bad_alloc();
        }
    }
    lzma_end(&s);
    return out;
}
#endif

}  // namespace

int level_of(int compression, int level) {
    const level_range& range = levels[compression - ZELTO_CBF_GZIP];
    // Tested before the range, since the default's marker need not be a level itself. Level 0
    // passes for xz but is refused for gzip and bzip2.
    if (level == ZELTO_CBF_DEFAULT_LEVEL) return range.fallback;
    if (level < range.low || level > range.high) {
        fail(ZELTO_CBF_INVALID_ARGUMENT, std::string(range.name) + " level " +
                                             std::to_string(level) + " is not in " +
                                             std::to_string(range.low) + ".." +
                                             std::to_string(range.high));
    }
    return level;
}

byte_buffer compressed([[maybe_unused]] const unsigned char* data,
                       [[maybe_unused]] std::size_t size, int compression,
                       [[maybe_unused]] int level) {
    // unsupported does not return, so a case whose library is not built in cannot fall into the
    // next.
    switch (compression) {
        case ZELTO_CBF_GZIP:
#ifdef ZELTO_CBF_WITH_ZLIB
            return gzip(data, size, level);
#else
            unsupported("gzip");
#endif
        case ZELTO_CBF_BZIP2:
#ifdef ZELTO_CBF_WITH_BZIP2
            return bzip2(data, size, level);
#else
            unsupported("bzip2");
#endif
        default:
#ifdef ZELTO_CBF_WITH_XZ
            return xz(data, size, level);
#else
            unsupported("xz");
#endif
    }
}

}  // namespace zelto::cbf
