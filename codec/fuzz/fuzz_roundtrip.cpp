// Every number array round-trips exactly, to the same stream with every
// kernel, and an area too small for the stream takes exactly the records
// that fit. Input: the array (a trailing partial number is dropped); its
// first two bytes also choose the small capacity.
#include "fuzz_support.h"

using namespace zelto;
using namespace zelto::fuzz;

namespace {

constexpr std::uint8_t sentinel = 0xA5;

// The encoder writes the records of the values it encodes and nothing else,
// even where the area has room.
bool untouched(const std::uint8_t* area, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (area[i] != sentinel) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t count = size / 4;
    const bytes numbers = exact_copy(data, 4 * count);
    const std::size_t capacity = max_compressed_size(count);

    const bytes reference = exact_area(capacity);
    const result full =
        compress_numbers_with(kernel::scalar, count, numbers.get(), reference.get(), capacity);
    ZELTO_REQUIRE(full.code == status::ok && full.values == count);
    ZELTO_REQUIRE(count <= full.bytes && full.bytes <= capacity);

    for (const kernel k : supported_kernels()) {
        const bytes stream = filled_area(capacity, sentinel);
        const result e = compress_numbers_with(k, count, numbers.get(), stream.get(), capacity);
        ZELTO_REQUIRE(same_result(e, full));
        ZELTO_REQUIRE(same_bytes(stream.get(), reference.get(), full.bytes));
        ZELTO_REQUIRE(untouched(stream.get(), full.bytes, capacity));

        const bytes exact_stream = exact_copy(stream.get(), full.bytes);
        const bytes back = exact_area(4 * count);
        const result d =
            decompress_numbers_with(k, count, exact_stream.get(), full.bytes, back.get());
        ZELTO_REQUIRE(d.code == status::ok && d.values == count && d.bytes == full.bytes);
        ZELTO_REQUIRE(same_bytes(back.get(), numbers.get(), 4 * count));
    }

    // A capacity up to the stream's length, from the input.
    const std::size_t chosen = size < 2 ? 0 : static_cast<std::size_t>(data[0] | data[1] << 8);
    const std::size_t small = chosen % (full.bytes + 1);
    const bytes reference_copy = exact_copy(reference.get(), full.bytes);
    for (const kernel k : supported_kernels()) {
        const bytes area = filled_area(small, sentinel);
        const result e = compress_numbers_with(k, count, numbers.get(), area.get(), small);
        ZELTO_REQUIRE(e.code == (small < full.bytes ? status::output_too_small : status::ok));
        ZELTO_REQUIRE(e.bytes <= small && e.values <= count);
        ZELTO_REQUIRE(same_bytes(area.get(), reference.get(), e.bytes));
        ZELTO_REQUIRE(untouched(area.get(), e.bytes, small));
        // They are the whole records that fit: the first e.values records of
        // the full stream end at e.bytes, and the next one ends past the area.
        const bytes first = exact_area(4 * (e.values + 1));
        const result upto = decompress_numbers_with(kernel::scalar, e.values, reference_copy.get(),
                                                    full.bytes, first.get());
        ZELTO_REQUIRE(upto.code == status::ok && upto.bytes == e.bytes);
        if (e.values < count) {
            const result next = decompress_numbers_with(
                kernel::scalar, e.values + 1, reference_copy.get(), full.bytes, first.get());
            ZELTO_REQUIRE(next.code == status::ok && next.bytes > small);
        }
    }
    return 0;
}
