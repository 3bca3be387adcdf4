/*
 * Adapts libbz2's streaming decoder to the decompressor interface, or yields a null pointer in a
 * build without bzip2. start() must come before step(), and may be called again to begin a new
 * stream; step() moves the caller's pointers and sizes past what it used and made.
 */
#include "decompressor.h"

#ifdef ZELTO_CBF_WITH_BZIP2

#include <bzlib.h>

#include <climits>
#include <new>

namespace zelto::cbf {
namespace {

class bzip2 final : public decompressor {
public:
    ~bzip2() override { end(); }

    void start() override {
        end();
        if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) throw std::bad_alloc();
        open_ = true;
    }

    bool step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
              std::size_t& out_size) override {
        while (true) {
            // libbz2 counts in unsigned int, so a larger buffer is offered in parts of at most
            // UINT_MAX bytes and the loop comes round for the rest.
            const unsigned give = in_size > UINT_MAX ? UINT_MAX : static_cast<unsigned>(in_size);
            const unsigned room = out_size > UINT_MAX ? UINT_MAX : static_cast<unsigned>(out_size);
            stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
            stream_.avail_in = give;
            stream_.next_out = reinterpret_cast<char*>(out);
            stream_.avail_out = room;
            const int status = BZ2_bzDecompress(&stream_);
            // libbz2 lowers both counts as it works, so the differences are the bytes used and
            // made.
            const std::size_t taken = give - stream_.avail_in, made = room - stream_.avail_out;
            in += taken;
            in_size -= taken;
            out += made;
            out_size -= made;
            if (status == BZ_STREAM_END) return true;
            if (status == BZ_MEM_ERROR) throw std::bad_alloc();
            // Python's bz2 module's words.
            if (status == BZ_DATA_ERROR || status == BZ_DATA_ERROR_MAGIC)
                throw decompression_error{"Invalid data stream"};
            if (status != BZ_OK)
                throw decompression_error{"Internal error - Invalid sequence of commands sent "
                                          "to libbzip2"};
            // False means the stream has not ended: the caller has to bring more input or more
            // room. The last test stops the loop when a call moves nothing.
            if (in_size == 0 || out_size == 0 || (taken == 0 && made == 0)) return false;
        }
    }

private:
    void end() noexcept {
        // Does nothing on a stream that is not open, so both start() and the destructor can call
        // it.
        if (open_) BZ2_bzDecompressEnd(&stream_);
        open_ = false;
        stream_ = bz_stream{};
    }

    bz_stream stream_{};
    bool open_ = false;
};

}  // namespace

std::unique_ptr<decompressor> bzip2_decompressor() { return std::make_unique<bzip2>(); }

}  // namespace zelto::cbf

#else

namespace zelto::cbf {
std::unique_ptr<decompressor> bzip2_decompressor() { return nullptr; }
}  // namespace zelto::cbf

#endif
