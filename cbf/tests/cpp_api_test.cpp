// The C++ API: RAII images, typed values, errors as exceptions with the
// C API's code and message.
#include <zelto/cbf.hpp>

#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zelto::cbf::testing {
namespace {

// Writes small frames through the C++ wrapper, reads them back and compares the result with the
// input, with the file's bytes or with the exception expected. The typed suite runs one body for
// each integer type, and the plain tests cover refusals and images whose sections are decoded only
// on request. Each test has its own temporary_folder, and later steps use what earlier ones left
// there, so the order of calls within a test matters.
template <typename T>
class CppRoundTrip : public ::testing::Test {};
using element_types = ::testing::Types<std::int8_t, std::int16_t, std::int32_t, std::uint8_t,
                                       std::uint16_t, std::uint32_t>;
TYPED_TEST_SUITE(CppRoundTrip, element_types);

TYPED_TEST(CppRoundTrip, EveryTypeReadsBackAsWritten) {
    using limits = std::numeric_limits<TypeParam>;
    // Extremes sit side by side because the byte-offset stream stores differences between
    // neighbours: for std::int8_t the step from -128 to 127 is 255, more than a signed byte holds.
    const std::vector<TypeParam> values = {limits::min(), limits::max(), 0, 1, limits::max(),
                                           limits::min()};
    temporary_folder folder;
    const std::string path = folder / "frame.cbf";
    write_file(path, values.data(), 3, 2, "# Exposure_time 1 s");
    const image frame = image::read_file(path);
    EXPECT_EQ(frame.element_type(), element_type_of<TypeParam>());
    EXPECT_EQ(frame.columns(), 3u);
    EXPECT_EQ(frame.rows(), 2u);
    const TypeParam* read = frame.values<TypeParam>();
    EXPECT_EQ(std::vector<TypeParam>(read, read + 6), values);
    EXPECT_EQ(frame.header_value("Exposure_time"), std::string_view("1 s"));
    // The file and the memory writer must agree byte for byte, so the output may not depend on the
    // path or on when the call is made.
    const std::vector<unsigned char> bytes = write_memory(values.data(), 3, 2, "# Exposure_time 1 s");
    EXPECT_EQ(read_bytes(path), std::string(bytes.begin(), bytes.end()));
}

TEST(CppApi, ErrorsCarryTheCodeAndTheMessage) {
    temporary_folder folder;
    try {
        image::read_file(folder / "missing.cbf");
        FAIL() << "read a missing file";
    } catch (const error& e) {
        EXPECT_EQ(e.code(), ZELTO_CBF_SYSTEM_ERROR);
        EXPECT_EQ(std::string(e.what()), "no such file: " + folder / "missing.cbf");
    }
    const std::int32_t counts[] = {1, -1};
    write_options as_unsigned;
    as_unsigned.element_type = "unsigned 8-bit integer";
    try {
        write_file(folder / "out.cbf", counts, 2, 1, {}, as_unsigned);
        FAIL() << "wrote -1 as unsigned";
    } catch (const error& e) {
        // The message gives the range of the whole input, here -1 to 1, and not just the value
        // that fails.
        EXPECT_EQ(e.code(), ZELTO_CBF_INVALID_ARGUMENT);
        EXPECT_STREQ(e.what(), "values -1..1 do not fit in unsigned 8-bit integer");
    }
    // A refused write leaves neither a partial out.cbf nor any other file in the folder.
    EXPECT_EQ(folder.names(), std::vector<std::string>{});
    write_file(folder / "out.cbf", counts, 2, 1);
    const image frame = image::read_file(folder / "out.cbf");
    // The stored type has to match exactly: std::uint32_t has the same width as the signed values
    // written, but is still refused.
    EXPECT_THROW(frame.values<std::uint32_t>(), error);
    EXPECT_THROW(frame.section(1), std::out_of_range);
}

TEST(CppApi, ImagesMoveAndSectionsDecodeOnRequest) {
    temporary_folder folder;
    const auto values = noisy_values(12 * 10);
    write_options options;
    options.name = "frame_12";
    options.durable = false;
    write_file(folder / "a.cbf", values.data(), 12, 10, {}, options);
    image first = image::read_sections(folder / "a.cbf");
    image moved = std::move(first);
    EXPECT_FALSE(first);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved.block_name(), std::string_view("frame_12"));
    const section s = moved.section(0);
    // Before a decode the values pointer is null, yet the size is known already: 120 values of 4
    // bytes, 480 in all.
    EXPECT_EQ(s.values, nullptr);
    EXPECT_EQ(s.values_size, values.size() * 4);
    EXPECT_EQ(moved.field(0, "x-binary-size"), std::to_string(s.stream_size));
    // The fields in the order the writer writes them.
    ASSERT_EQ(s.fields.size(), 11u);
    EXPECT_EQ(s.fields[0].first, "content-type");
    EXPECT_EQ(s.fields[0].second, "application/octet-stream; conversions=\"x-CBF_BYTE_OFFSET\"");
    EXPECT_EQ(s.fields[10], (std::pair<std::string_view, std::string_view>(
                                "x-binary-size-padding", "4095")));
    const std::string file = read_bytes(folder / "a.cbf");
    // stream_offset points just past the four marker bytes, so the marker starts 4 bytes before
    // it.
    EXPECT_EQ(file.substr(s.stream_offset - 4, 4), "\x0c\x1a\x04\xd5");
    std::vector<std::int32_t> out(values.size());
    moved.decode_into(0, out.data(), out.size() * 4);
    EXPECT_EQ(out, values);
    // Room is given in bytes, so 4 holds one value of the 120.
    EXPECT_THROW(moved.decode_into(0, out.data(), 4), error);
}

}  // namespace
}  // namespace zelto::cbf::testing
