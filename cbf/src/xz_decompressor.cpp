/*
 * Decodes .xz and .lzma data piece by piece through liblzma, behind the decompressor interface. A
 * caller runs start once before the steps of a stream, then repeats step, which moves the caller's
 * input and output cursors past what was used and returns true at the stream's end. Errors leave
 * as exceptions. Without ZELTO_CBF_WITH_XZ the factory returns null, so its result must be tested
 * before use.
 */
#include "decompressor.h"

#ifdef ZELTO_CBF_WITH_XZ

#include <lzma.h>

#include <new>

namespace zelto::cbf {
namespace {

class xz final : public decompressor {
public:
    ~xz() override { lzma_end(&stream_); }

    void start() override {
        // Releases the decoder of an earlier stream, so one object can be started again.
        lzma_end(&stream_);
        stream_ = LZMA_STREAM_INIT;
        // As Python's lzma module opens a file: any format, no memory limit,
        // a check it cannot verify left unverified.
        if (lzma_auto_decoder(&stream_, UINT64_MAX, 0) != LZMA_OK) throw std::bad_alloc();
    }

    bool step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
              std::size_t& out_size) override {
        stream_.next_in = in;
        stream_.avail_in = in_size;
        stream_.next_out = out;
        stream_.avail_out = out_size;
        const lzma_ret status = lzma_code(&stream_, LZMA_RUN);
        // lzma_code lowers both avail counts as it works: 100 bytes given and 30 left means 70
        // taken. The cursors move before the status is looked at, so they are right even when an
        // error is thrown.
        const std::size_t taken = in_size - stream_.avail_in, made = out_size - stream_.avail_out;
        in += taken;
        in_size -= taken;
        out += made;
        out_size -= made;
        switch (status) {
            case LZMA_STREAM_END: return true;
            case LZMA_OK:
            case LZMA_GET_CHECK:
            case LZMA_NO_CHECK: return false;
            case LZMA_BUF_ERROR:
                // Ran out of input, which the driver handles.
                if (in_size == 0 && out_size > 0) return false;
                // Reached with input left over or no output room, where waiting for more input
                // would not help.
                throw decompression_error{"Insufficient buffer space"};
            case LZMA_MEM_ERROR: throw std::bad_alloc();
            // Python's lzma module's words.
            case LZMA_UNSUPPORTED_CHECK: throw decompression_error{"Unsupported integrity check"};
            case LZMA_MEMLIMIT_ERROR: throw decompression_error{"Memory usage limit exceeded"};
            case LZMA_FORMAT_ERROR:
                throw decompression_error{"Input format not supported by decoder"};
            case LZMA_OPTIONS_ERROR: throw decompression_error{"Invalid or unsupported options"};
            case LZMA_DATA_ERROR: throw decompression_error{"Corrupt input data"};
            case LZMA_PROG_ERROR: throw decompression_error{"Internal error"};
            default:
                throw decompression_error{"Unrecognized error from liblzma: " +
                                          std::to_string(static_cast<int>(status))};
        }
    }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<decompressor> xz_decompressor() { return std::make_unique<xz>(); }

}  // namespace zelto::cbf

#else

namespace zelto::cbf {
std::unique_ptr<decompressor> xz_decompressor() { return nullptr; }
}  // namespace zelto::cbf

#endif
