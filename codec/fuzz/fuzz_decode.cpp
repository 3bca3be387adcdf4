// Decoding any bytes with any count stays inside the stream and the output,
// reports truncation consistently, and gives the same result with every
// kernel. Input: a 16-bit little-endian count, then the stream.
#include "fuzz_support.h"

using namespace zelto;
using namespace zelto::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // At most 65535 values: 256 KiB of output.
    const std::size_t count = static_cast<std::size_t>(data[0] | data[1] << 8);
    const std::size_t stream_size = size - 2;
    const bytes stream = exact_copy(data + 2, stream_size);

    const bytes values = exact_area(4 * count);
    const result r =
        decompress_numbers_with(kernel::scalar, count, stream.get(), stream_size, values.get());
    ZELTO_REQUIRE(r.values <= count && r.bytes <= stream_size);
    ZELTO_REQUIRE(r.code == status::ok || r.code == status::truncated_stream);
    ZELTO_REQUIRE((r.code == status::ok) == (r.values == count));
    // Every record takes 1 to 7 bytes.
    ZELTO_REQUIRE(r.values <= r.bytes && r.bytes <= max_compressed_size(r.values));

    // The reported bytes hold exactly the reported records.
    {
        const bytes records = exact_copy(stream.get(), r.bytes);
        const bytes again = exact_area(4 * r.values);
        const result p =
            decompress_numbers_with(kernel::scalar, r.values, records.get(), r.bytes, again.get());
        ZELTO_REQUIRE(p.code == status::ok && p.values == r.values && p.bytes == r.bytes);
        ZELTO_REQUIRE(same_bytes(again.get(), values.get(), 4 * r.values));
    }
    if (r.code == status::truncated_stream) {
        // What follows the complete records is too short for one more.
        std::uint8_t one[4];
        const result rest = decompress_numbers_with(kernel::scalar, 1, stream.get() + r.bytes,
                                                    stream_size - r.bytes, one);
        ZELTO_REQUIRE(rest.code == status::truncated_stream && rest.values == 0 && rest.bytes == 0);
    } else {
        // The shortest forms take no more room than the forms read, and
        // decode to the same values.
        const std::size_t capacity = max_compressed_size(count);
        const bytes recoded = exact_area(capacity);
        const result e =
            compress_numbers_with(kernel::scalar, count, values.get(), recoded.get(), capacity);
        ZELTO_REQUIRE(e.code == status::ok && e.values == count && e.bytes <= r.bytes);
        const bytes back = exact_area(4 * count);
        const result d =
            decompress_numbers_with(kernel::scalar, count, recoded.get(), e.bytes, back.get());
        ZELTO_REQUIRE(d.code == status::ok && d.bytes == e.bytes);
        ZELTO_REQUIRE(same_bytes(back.get(), values.get(), 4 * count));
    }

    for (const kernel k : supported_kernels()) {
        if (k == kernel::scalar) continue;
        const bytes mine = exact_area(4 * count);
        const result m = decompress_numbers_with(k, count, stream.get(), stream_size, mine.get());
        ZELTO_REQUIRE(same_result(m, r));
        // Past the decoded values the output is unspecified.
        ZELTO_REQUIRE(same_bytes(mine.get(), values.get(), 4 * r.values));
    }
    return 0;
}
