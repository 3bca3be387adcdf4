// A file from disk of up to 4 MB is read in one piece with its headers
// unchecked; one from a descriptor is read piece by piece, its headers
// checked after each. A damaged file is refused alike either way, and the
// headers seen so far bound what follows wherever the pieces end.
#include "test_files.h"

#include "expansion_limit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace zelto::cbf::testing {
namespace {

const std::string marker = "\x0c\x1a\x04\xd5";
constexpr std::size_t file_piece = 1 << 20;

// Each section's columns x rows, or the message.
std::string outcome(zelto_cbf_image* read, const char* message) {
    const auto image = adopt(read);
    if (image == nullptr) return message;
    std::string shapes;
    for (std::size_t i = 0; i < zelto_cbf_section_count(image.get()); ++i) {
        shapes += std::to_string(zelto_cbf_section_columns(image.get(), i)) + "x" +
                  std::to_string(zelto_cbf_section_rows(image.get(), i)) + " ";
    }
    return shapes;
}

std::string array_part(const std::string& file) { return file.substr(file.find("_array_data.data")); }

std::string replaced(std::string text, const std::string& old, const std::string& with) {
    return text.replace(text.find(old), old.size(), with);
}

TEST(ReadAtOnce, FailsAsAReadPieceByPiece) {
    zelto_cbf_write_options padded_options;
    zelto_cbf_write_options_init(&padded_options);
    padded_options.padding = file_piece + 100;
    zelto_cbf_write_options small_options;
    zelto_cbf_write_options_init(&small_options);
    small_options.padding = 64;
    const auto values = noisy_values(18);
    const std::string small = frame_file(values, 6, "", &small_options);
    const std::size_t end = small.find(marker) + 4 + (small.rfind("--CIF") - 2 - 64 -
                                                      small.find(marker) - 4);
    const std::string stray = small.substr(0, end + 8) + marker + small.substr(end + 12);
    // A stream of over 1 MB, and a small one padded past the first piece.
    const std::string big = frame_file(noisy_values(400 * 400), 400);
    const std::string padded = array_part(frame_file(values, 6, "", &padded_options));
    const std::string bad = replaced(padded, "X-Binary-Size-Second-Dimension: 3",
                                     "X-Binary-Size-Second-Dimension: 4");
    const std::pair<const char*, std::string> files[] = {
        {"one section", big},
        {"cut in its stream", big.substr(0, big.size() - 5000)},
        {"a second section past the first piece", small + array_part(big)},
        {"a padded second section", small + padded},
        {"and a third", small + padded + array_part(small)},
        {"the second's header contradicts itself", small + bad},
        // Read piece by piece, the second header is refused before the
        // section finder sees the marker after the first stream.
        {"and a stray marker before it", stray + bad}};
    temporary_folder folder;
    const std::string path = folder / "frame.cbf";
    for (const auto& [label, data] : files) {
        ASSERT_GT(data.size(), file_piece) << label;
        put_file(path, data);
        char at_once[512], in_pieces[512];
        zelto_cbf_read_options options;
        zelto_cbf_read_options_init(&options);
        options.decode = ZELTO_CBF_SECTIONS_ONLY;
        zelto_cbf_source from_path{ZELTO_CBF_FROM_PATH, path.c_str(), -1, nullptr, 0};
        zelto_cbf_image* read = nullptr;
        zelto_cbf_read(&from_path, &options, &read, at_once, sizeof at_once);
        std::string whole = outcome(read, at_once);
        if (whole.rfind(path + ": ", 0) == 0) whole = whole.substr(path.size() + 2);
        const int descriptor = open(path.c_str(), O_RDONLY);
        ASSERT_GE(descriptor, 0);
        zelto_cbf_source from_descriptor{ZELTO_CBF_FROM_DESCRIPTOR, nullptr, descriptor, nullptr, 0};
        zelto_cbf_read(&from_descriptor, &options, &read, in_pieces, sizeof in_pieces);
        close(descriptor);
        EXPECT_EQ(whole, outcome(read, in_pieces)) << label;
    }
}

// Decompressed output may end anywhere, in a boundary line too: the limit
// takes every end of a file of two sections, and grows by each.
TEST(ExpansionLimit, TakesOutputEndingAnywhere) {
    const std::string one = frame_file(noisy_values(18), 6);
    const std::string two = one + array_part(frame_file(noisy_values(4, 7), 2));
    expansion_limit limit;
    for (std::size_t end = 1; end <= two.size(); ++end) {
        ASSERT_NO_THROW(limit.check(reinterpret_cast<const unsigned char*>(two.data()), end))
            << end;
    }
    std::uint64_t streams = 0;
    for (std::size_t at = two.find(marker); at != std::string::npos; at = two.find(marker, at + 4)) {
        const std::size_t size_at = two.rfind("X-Binary-Size: ", at) + 15;
        streams += std::stoull(two.substr(size_at, two.find('\r', size_at) - size_at));
    }
    EXPECT_EQ(limit.limit(), streams + max_text + 2 * section_text);
}

}  // namespace
}  // namespace zelto::cbf::testing
