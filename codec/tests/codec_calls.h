// One call of a codec routine with a chosen kernel, with its input in an
// exact-size allocation and its output between guards. Each returns a
// failure when the call touched memory the contract keeps it out of, and is
// [[nodiscard]] so that no test forgets to assert on it.
#ifndef ZELTO_TESTS_CODEC_CALLS_H
#define ZELTO_TESTS_CODEC_CALLS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffers.h"
#include "zelto/codec.h"

namespace zelto::test {

// Misalignment of the input and the output, in bytes.
struct layout {
    std::size_t input_offset = 0;
    std::size_t output_offset = 0;
};

struct encoded {
    result r{};
    std::vector<std::uint8_t> stream;  // the r.bytes bytes written
};

struct decoded {
    result r{};
    std::vector<std::int32_t> values;  // the r.values values decoded
};

[[nodiscard]] inline ::testing::AssertionResult encode(kernel k,
                                                       const std::vector<std::int32_t>& values,
                                                       std::size_t capacity, encoded& out,
                                                       layout where = {}) {
    exact_bytes numbers(number_array(values), where.input_offset);
    guarded_area area(capacity, where.output_offset);
    out.r = compress_numbers_with(k, values.size(), numbers.data(), area.data(), capacity);
    if (out.r.values > values.size() || out.r.bytes > capacity) {
        return ::testing::AssertionFailure()
               << "reported " << out.r.values << " values in " << out.r.bytes << " bytes for "
               << values.size() << " values and a capacity of " << capacity;
    }
    out.stream = area.first(out.r.bytes);
    if (auto outside = area.guards_intact(); !outside) return outside;
    // Only the records of the encoded values may be written, even within capacity.
    return area.untouched_from(out.r.bytes);
}

[[nodiscard]] inline ::testing::AssertionResult encode(kernel k,
                                                       const std::vector<std::int32_t>& values,
                                                       encoded& out, layout where = {}) {
    return encode(k, values, max_compressed_size(values.size()), out, where);
}

[[nodiscard]] inline ::testing::AssertionResult decode(kernel k, std::size_t count,
                                                       const std::uint8_t* stream, std::size_t size,
                                                       decoded& out, layout where = {}) {
    exact_bytes input(stream, size, where.input_offset);
    guarded_area area(4 * count, where.output_offset);
    out.r = decompress_numbers_with(k, count, input.data(), size, area.data());
    if (out.r.values > count || out.r.bytes > size) {
        return ::testing::AssertionFailure()
               << "reported " << out.r.values << " values from " << out.r.bytes
               << " bytes for a count of " << count << " and a stream of " << size;
    }
    out.values = read_numbers(area.first(4 * out.r.values));
    return area.guards_intact();
}

[[nodiscard]] inline ::testing::AssertionResult decode(kernel k, std::size_t count,
                                                       const std::vector<std::uint8_t>& stream,
                                                       decoded& out, layout where = {}) {
    return decode(k, count, stream.data(), stream.size(), out, where);
}

}  // namespace zelto::test

#endif  // ZELTO_TESTS_CODEC_CALLS_H
