/*
 * Inflates a gzip stream piece by piece through zlib, behind the decompressor interface. One
 * z_stream lives as long as the object and carries the state from one step() to the next; start()
 * rewinds it for another stream. A caller repeats step() with more input or more output room until
 * it returns true. Built without ZELTO_CBF_WITH_ZLIB, the factory returns null instead of an
 * object.
 */
#include "decompressor.h"

#ifdef ZELTO_CBF_WITH_ZLIB

#include <zlib.h>

#include <climits>
#include <new>

namespace zelto::cbf {
namespace {

class gzip final : public decompressor {
public:
    gzip() {
        // 16 + 15: a gzip header and trailer, both checked by zlib itself.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~gzip() override { inflateEnd(&stream_); }

    void start() override { inflateReset(&stream_); }

    bool step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
              std::size_t& out_size) override {
        while (true) {
            // zlib counts in uInt, which may be narrower than size_t, so a larger area is handed
            // over in pieces and the loop goes on with the rest.
            const uInt give = in_size > UINT_MAX ? UINT_MAX : static_cast<uInt>(in_size);
            const uInt room = out_size > UINT_MAX ? UINT_MAX : static_cast<uInt>(out_size);
            stream_.next_in = const_cast<Bytef*>(in);
            stream_.avail_in = give;
            stream_.next_out = out;
            stream_.avail_out = room;
            const int status = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t taken = give - stream_.avail_in, made = room - stream_.avail_out;
            in += taken;
            // The caller's pointers and sizes move before the status is looked at, so they are
            // right at the stream's end too: bytes after the gzip trailer stay in `in`.
            in_size -= taken;
            out += made;
            out_size -= made;
            if (status == Z_STREAM_END) return true;
            if (status == Z_MEM_ERROR) throw std::bad_alloc();
            // Z_BUF_ERROR only says that no progress was possible with this input and room, so it
            // is no fault.
            if (status != Z_OK && status != Z_BUF_ERROR) {
                // Python's zlib: "Error %d while decompressing data: %s".
                const char* said = stream_.msg;
                if (said == nullptr) {
                    said = status == Z_STREAM_ERROR ? "inconsistent stream state"
                           : status == Z_DATA_ERROR ? "invalid input data"
                                                    : nullptr;
                }
                std::string text = "Error " + std::to_string(status) + " while decompressing data";
                if (said != nullptr) text += std::string(": ") + said;
                throw decompression_error{text};
            }
            // False asks for more input or room. The test for no progress keeps the loop from
            // spinning forever.
            if (in_size == 0 || out_size == 0 || (taken == 0 && made == 0)) return false;
        }
    }

private:
    z_stream stream_{};
};

}  // namespace

std::unique_ptr<decompressor> gzip_decompressor() { return std::make_unique<gzip>(); }

}  // namespace zelto::cbf

#else

namespace zelto::cbf {
std::unique_ptr<decompressor> gzip_decompressor() { return nullptr; }
}  // namespace zelto::cbf

#endif
