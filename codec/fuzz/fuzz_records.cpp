// Streams built record by record from the input, so that the fuzzer moves
// records rather than bytes: dense mixes of short and medium records, medium
// fields holding 0x80, long records among them, forms longer than needed.
// Every kernel decodes the whole stream to the values it was built from,
// and a cut of it and a smaller count as the scalar kernel does, and encodes
// those values as the scalar kernel does.
// Input: two bytes that choose the cut and the count, then the recipe.
#include "fuzz_support.h"

using namespace zelto;
using namespace zelto::fuzz;

namespace {

struct built_stream {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> values;  // the number array the records give
    std::uint32_t running = 0;

    void put_le(std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void finish(std::uint32_t d) {
        running += d;
        for (int i = 0; i < 4; ++i) values.push_back(static_cast<std::uint8_t>(running >> (8 * i)));
    }
    void add_short(std::uint8_t b) {
        if (b == 0x80) b = 0x81;  // the marker is no difference
        bytes.push_back(b);
        finish(static_cast<std::uint32_t>(static_cast<std::int8_t>(b)));
    }
    void add_medium(std::uint16_t field) {
        if (field == 0x8000) field = 0x8001;  // that field opens a long record
        bytes.push_back(0x80);
        put_le(field, 2);
        finish(static_cast<std::uint32_t>(static_cast<std::int16_t>(field)));
    }
    void add_long(std::uint32_t d) {
        bytes.push_back(0x80);
        put_le(0x8000, 2);
        put_le(d, 4);
        finish(d);
    }
};

// Each recipe byte's low three bits choose a record, what follows its value.
built_stream build(const std::uint8_t* recipe, std::size_t size) {
    built_stream s;
    std::size_t i = 0;
    const auto next = [&] { return i < size ? recipe[i++] : std::uint8_t{0}; };
    while (i < size) {
        const std::uint8_t op = next();
        switch (op & 7u) {
            case 0:
            case 1:
                s.add_short(next());
                break;
            case 2: {  // medium, any field
                const std::uint8_t lo = next();
                s.add_medium(static_cast<std::uint16_t>(lo | next() << 8));
                break;
            }
            case 3:  // medium of a difference just past the short ones
                s.add_medium(static_cast<std::uint16_t>((op & 0x80u) ? 0xFF80u - (op >> 3 & 7u)
                                                                    : 0x0080u + (op >> 3 & 7u)));
                break;
            case 4:  // medium whose low byte is 0x80
                s.add_medium(static_cast<std::uint16_t>(0x80u | static_cast<unsigned>(next()) << 8));
                break;
            case 5: {
                std::uint32_t d = 0;
                for (int b = 0; b < 4; ++b) d |= static_cast<std::uint32_t>(next()) << (8 * b);
                s.add_long(d);
                break;
            }
            default:  // a run of short records, as between a frame's spots
                for (unsigned n = op >> 3; n != 0; --n) s.add_short(static_cast<std::uint8_t>(n % 7));
                break;
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const built_stream s = build(data + 2, size - 2);
    const std::size_t count = s.values.size() / 4;
    if (count == 0) return 0;
    const bytes stream = exact_copy(s.bytes.data(), s.bytes.size());
    for (const kernel k : supported_kernels()) {
        const bytes values = exact_area(4 * count);
        const result r = decompress_numbers_with(k, count, stream.get(), s.bytes.size(), values.get());
        ZELTO_REQUIRE(r.code == status::ok && r.values == count && r.bytes == s.bytes.size());
        ZELTO_REQUIRE(same_bytes(values.get(), s.values.data(), 4 * count));
    }

    // The values encode to the shortest forms, the same with every kernel.
    const std::size_t capacity = max_compressed_size(count);
    const bytes numbers = exact_copy(s.values.data(), 4 * count);
    const bytes shortest = exact_area(capacity);
    const result e =
        compress_numbers_with(kernel::scalar, count, numbers.get(), shortest.get(), capacity);
    ZELTO_REQUIRE(e.code == status::ok && e.values == count && e.bytes <= s.bytes.size());
    for (const kernel k : supported_kernels()) {
        const bytes mine = exact_area(capacity);
        const result m = compress_numbers_with(k, count, numbers.get(), mine.get(), capacity);
        ZELTO_REQUIRE(same_result(m, e));
        ZELTO_REQUIRE(same_bytes(mine.get(), shortest.get(), e.bytes));
    }

    // A cut anywhere, and a count anywhere: the kernels agree with scalar.
    const std::size_t cut = data[0] * s.bytes.size() / 255;
    const std::size_t fewer = data[1] * count / 255;
    const bytes cut_stream = exact_copy(s.bytes.data(), cut);
    for (const std::size_t n : {count, fewer}) {
        const bytes reference = exact_area(4 * n);
        const result r =
            decompress_numbers_with(kernel::scalar, n, cut_stream.get(), cut, reference.get());
        for (const kernel k : supported_kernels()) {
            const bytes mine = exact_area(4 * n);
            const result m = decompress_numbers_with(k, n, cut_stream.get(), cut, mine.get());
            ZELTO_REQUIRE(same_result(m, r));
            ZELTO_REQUIRE(same_bytes(mine.get(), reference.get(), 4 * r.values));
        }
    }
    return 0;
}
