#include "expansion.h"

#include "decompressor.h"
#include "expansion_limit.h"
#include "failure.h"

#include <cstring>
#include <memory>
#include <vector>

namespace zelto::cbf {

compression compression_of(const unsigned char* data, std::size_t size) noexcept {
    const auto starts = [&](const char* magic, std::size_t length) {
        return size >= length && std::memcmp(data, magic, length) == 0;
    };
    if (starts("\x1f\x8b", 2)) return compression::gzip;
    if (starts("BZh", 3)) return compression::bzip2;
    if (starts("\xfd" "7zXZ\x00", 6)) return compression::xz;
    return compression::none;
}

const char* compression_name(compression c) noexcept {
    switch (c) {
        case compression::gzip: return "gzip";
        case compression::bzip2: return "bzip2";
        case compression::xz: return "xz";
        default: return "plain";
    }
}

namespace {

// Input at hand: what was read and not yet given to the decompressor.
struct pending_input {
    std::vector<unsigned char> storage;
    const unsigned char* at = nullptr;
    std::size_t size = 0;

    bool refill(byte_source& packed, std::size_t amount) {
        storage.resize(amount);
        size = packed.read(storage.data(), amount);
        at = storage.data();
        return size != 0;
    }
};

// Where the output is held against the headers: after every step that
// gave output (gzip, as expansion.py takes zlib's output), or once each
// whole piece of expansion_piece bytes is out and at the end (bzip2 and xz,
// as Python's file objects hand their output over: a read of a piece
// gives the whole piece or fails, and a failure inside one is its error).
enum class checks { every_step, whole_pieces };

class expansion {
public:
    expansion(compression c, std::unique_ptr<decompressor> d, checks when)
        : limit_(compression_name(c)), decompressor_(std::move(d)), when_(when) {}

    // One step into the output; true at the stream's end.
    bool step(pending_input& input, std::size_t& made) {
        unsigned char* out = output_.room_for(expansion_piece);
        std::size_t room = expansion_piece;
        const bool ended = decompressor_->step(input.at, input.size, out, room);
        made = expansion_piece - room;
        if (made != 0) {
            output_.grow(made);
            if (when_ == checks::every_step) {
                limit_.check(output_.data(), output_.size());
            } else {
                while (output_.size() >= checked_ + expansion_piece) {
                    checked_ += expansion_piece;
                    limit_.check(output_.data(), checked_);
                }
            }
        }
        return ended;
    }

    decompressor& decoder() { return *decompressor_; }
    // The output, its last piece checked too.
    byte_buffer take() {
        if (output_.size() > checked_) limit_.check(output_.data(), output_.size());
        return std::move(output_);
    }

private:
    byte_buffer output_;
    expansion_limit limit_;
    std::unique_ptr<decompressor> decompressor_;
    checks when_;
    std::size_t checked_ = 0;
};

// Compressed input handed to zlib at a time.
constexpr std::size_t gzip_feed = 1 << 20;
// What Python's compressed file objects read at a time.
constexpr std::size_t stream_feed = 8192;

// gzip members one after another, with zero bytes between them or after
// the last (as tape blocks pad them) taken up to max_gzip_padding in all.
void expand_gzip(expansion& e, byte_source& packed) {
    pending_input input;
    std::size_t padding = 0, made = 0;
    while (true) {
        e.decoder().start();
        bool ended = false;
        while (!ended) {
            if (input.size == 0 && !input.refill(packed, gzip_feed)) break;
            while (input.size > 0 && !ended) ended = e.step(input, made);
        }
        // Output held back when the last piece filled up, if any.
        while (!ended) {
            ended = e.step(input, made);
            if (made == 0) break;
        }
        if (!ended) {
            throw decompression_error{
                "compressed file ended before the end-of-stream marker was reached"};
        }
        while (true) {
            std::size_t zeros = 0;
            while (zeros < input.size && input.at[zeros] == 0) ++zeros;
            input.at += zeros;
            input.size -= zeros;
            padding += zeros;
            if (padding > max_gzip_padding) {
                throw decompression_error{"more than 4194304 zero bytes lie between or after "
                                          "its members"};
            }
            if (input.size > 0) break;
            if (!input.refill(packed, gzip_feed)) return;
        }
    }
}

// bzip2 and xz as Python's compressed file objects read them: streams one
// after another; what follows the last that does not start one is ignored.
void expand_streams(expansion& e, byte_source& packed) {
    pending_input input;
    std::size_t made = 0;
    e.decoder().start();
    bool ended = false, output_full = false;
    while (true) {
        if (ended) {
            if (input.size == 0 && !input.refill(packed, stream_feed)) return;
            e.decoder().start();
            try {
                ended = e.step(input, made);
            } catch (const decompression_error&) {
                return;
            }
        } else {
            if (input.size == 0 && !output_full && !input.refill(packed, stream_feed)) {
                throw decompression_error{
                    "Compressed file ended before the end-of-stream marker was reached"};
            }
            ended = e.step(input, made);
        }
        output_full = made == expansion_piece;
    }
}

}  // namespace

byte_buffer expanded(byte_source& packed, compression c) {
    std::unique_ptr<decompressor> d = c == compression::gzip    ? gzip_decompressor()
                                      : c == compression::bzip2 ? bzip2_decompressor()
                                                                : xz_decompressor();
    const char* name = compression_name(c);
    if (d == nullptr) {
        fail(ZELTO_CBF_UNSUPPORTED, std::string("the file is ") + name +
                                        "-compressed, and this library was built without " +
                                        name + " support");
    }
    expansion e(c, std::move(d), c == compression::gzip ? checks::every_step : checks::whole_pieces);
    try {
        if (c == compression::gzip) {
            expand_gzip(e, packed);
        } else {
            expand_streams(e, packed);
        }
    } catch (const decompression_error& error) {
        fail_file(std::string("the file is ") + name + "-compressed but does not decompress: " +
                  error.text);
    }
    return e.take();
}

}  // namespace zelto::cbf
