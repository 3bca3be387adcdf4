// What a language binding over the C API needs beyond a read and a write:
// a failed system call's errno, a text part written as given, the size of
// a file written, a file's first section from its head alone, and how far
// a file's headers let it grow.
#include "test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zelto::cbf::testing {
namespace {

// The compressed stream begins right after these four bytes, so find(marker) + 4 is its offset in
// a file.
const char* const marker = "\x0c\x1a\x04\xd5";

// What one read left behind: its return code, the errno it reported and its message. The image
// itself is not kept.
struct read_outcome {
    int code;
    int error_number;
    std::string message;
};

read_outcome read_path(const std::string& path) {
    zelto_cbf_source source{ZELTO_CBF_FROM_PATH, path.c_str(), -1, nullptr, 0};
    zelto_cbf_read_options options;
    zelto_cbf_read_options_init(&options);
    // Starts at -1, a value no test expects, so a 0 in the outcome shows that the read set it.
    int error_number = -1;
    options.error_number = &error_number;
    zelto_cbf_image* image = nullptr;
    char message[512];
    const int code = zelto_cbf_read(&source, &options, &image, message, sizeof message);
    // Runs after failures as well, when the image may still be null.
    zelto_cbf_free(image);
    return {code, error_number, message};
}

// Checks a read and a write that the system refuses, and beside them reads that must report 0
// because no system call's errno belongs to them.
TEST(SystemErrors, CarryTheirErrnoBesideTheMessage) {
    temporary_folder folder;
    const auto values = noisy_values(12);
    put_file(folder / "frame.cbf", frame_file(values, 4));
    const read_outcome missing = read_path(folder / "missing.cbf");
    EXPECT_EQ(missing.code, ZELTO_CBF_SYSTEM_ERROR);
    EXPECT_EQ(missing.error_number, ENOENT);
    EXPECT_EQ(missing.message, "no such file: " + folder / "missing.cbf");
    // A fault in a file, or none, sets no errno.
    EXPECT_EQ(read_path(folder.path()).error_number, 0);
    EXPECT_EQ(read_path(folder / "frame.cbf").error_number, 0);

    zelto_cbf_write_options options;
    zelto_cbf_write_options_init(&options);
    int error_number = -1;
    options.error_number = &error_number;
    char message[512];
    // Each row holds a path, the expected errno and the message text. The errno is kept as a
    // string because the array has one element type, which is why the comparison below converts
    // the reported number too.
    const std::string cases[][3] = {
        {folder / "no/such/folder.cbf", std::to_string(ENOENT), "No such file or directory"},
        {folder.path(), std::to_string(EEXIST), "not a regular file, so not replaced"}};
    for (const auto& [path, number, text] : cases) {
        EXPECT_EQ(zelto_cbf_write(path.c_str(), &options, "signed 32-bit integer", values.data(),
                                  4, 3, nullptr, 0, message, sizeof message),
                  ZELTO_CBF_SYSTEM_ERROR);
        EXPECT_EQ(std::to_string(error_number), number) << path;
        EXPECT_EQ(std::string(message), path + ": " + text);
    }
}

// A message cut to fit the caller's buffer must also come whole in memory the caller frees, and
// only when it was cut.
TEST(Messages, ComeWholeWhereTheRoomCutsThem) {
    const auto values = noisy_values(12);
    std::string file = frame_file(values, 4);
    const std::string type = "\"signed 32-bit integer\"";
    // The type name is replaced by 600 letters that match no known type. The error quotes the
    // name, which makes the message far longer than the smaller buffer and still shorter than the
    // larger one.
    file.replace(file.find(type), type.size(), std::string(600, 'x'));
    zelto_cbf_source source{ZELTO_CBF_FROM_MEMORY, nullptr, -1, file.data(), file.size()};
    zelto_cbf_read_options options;
    zelto_cbf_read_options_init(&options);
    char* whole = nullptr;
    options.whole_message = &whole;
    for (std::size_t room : {std::size_t{64}, std::size_t{4096}}) {
        std::vector<char> message(room);
        zelto_cbf_image* image = nullptr;
        EXPECT_EQ(zelto_cbf_read(&source, &options, &image, message.data(), room),
                  ZELTO_CBF_INVALID_FILE);
        const std::string said = message.data();
        // The 27 characters are the field name (21), " is " (4), the quote and the first x, so
        // they fit in both buffers.
        EXPECT_EQ(said.substr(0, 27), "X-Binary-Element-Type is 'x");
        if (room == 64) {
            ASSERT_NE(whole, nullptr);
            // A room of 64 holds 63 characters and the closing zero, so the cut message must equal
            // the first 63 of the whole one.
            EXPECT_EQ(std::string(whole).substr(0, 63), said);
            EXPECT_EQ(std::string(whole).find("'" + std::string(600, 'x') + "', not one of"), 25u);
        } else {
            // Nothing was cut, so there is no second copy to hand over.
            EXPECT_EQ(whole, nullptr);
        }
        // Called in both rounds, with null in the second. The pointer is then cleared, so the next
        // round cannot see the old address.
        zelto_cbf_free_memory(whole);
        whole = nullptr;
    }
}

TEST(HeaderLines, AreLeftForACallerThatReadsTheTextItself) {
    const std::string file = frame_file(noisy_values(12), 4, "# Exposure_time 0.1 s");
    zelto_cbf_source source{ZELTO_CBF_FROM_MEMORY, nullptr, -1, file.data(), file.size()};
    for (int parsed : {1, 0}) {
        zelto_cbf_read_options options;
        zelto_cbf_read_options_init(&options);
        // Parsing the header lines is the default; a caller has to turn it off.
        EXPECT_EQ(options.header_lines, 1);
        options.header_lines = parsed;
        zelto_cbf_image* read = nullptr;
        ASSERT_EQ(zelto_cbf_read(&source, &options, &read, nullptr, 0), ZELTO_CBF_OK);
        const auto image = adopt(read);
        std::size_t length = 0;
        // With parsing off, both the header value and the block name are missing, though the file
        // contains them.
        EXPECT_EQ(zelto_cbf_header_value(image.get(), "Exposure_time", &length) != nullptr,
                  parsed == 1);
        EXPECT_EQ(zelto_cbf_block_name(image.get(), &length) != nullptr, parsed == 1);
        zelto_cbf_text(image.get(), &length);
        // The text part is kept in either case and runs up to the first boundary line, so a caller
        // can parse it alone.
        EXPECT_EQ(length, file.find("--CIF-BINARY"));
    }
}

// A given text part goes in front of the section byte for byte, and file_size receives the size of
// the finished file, counted after compression.
TEST(WriteTextPart, IsWrittenAsGivenAndTheSizeIsSaid) {
    temporary_folder folder;
    const auto values = noisy_values(6 * 5);
    const std::string text = "###CBF: as read\r\n\r\ndata_kept\r\n\r\n_array_data.data\r\n;\r\n";
    zelto_cbf_write_options options;
    zelto_cbf_write_options_init(&options);
    options.text_part = text.data();
    options.text_part_size = text.size();
    std::size_t written = 0;
    options.file_size = &written;
    // The header line passed here must vanish: a given text part replaces the made one entirely,
    // header lines included.
    const std::string file = frame_file(values, 6, "# Ignored 1", &options);
    // The boundary line is 29 characters long, so this compares the text and the start of the
    // section right behind it, with nothing in between.
    ASSERT_EQ(file.substr(0, text.size() + 29), text + "--CIF-BINARY-FORMAT-SECTION--");
    EXPECT_EQ(file.find("Ignored"), std::string::npos);
    // The section is the one a made text part has in front of it.
    const std::string made = frame_file(values, 6);
    // Cutting each file at its own text part leaves the two sections, which must agree to the last
    // byte.
    EXPECT_EQ(file.substr(text.size()), made.substr(made.find("--CIF-BINARY")));

    char message[512];
    ASSERT_EQ(zelto_cbf_write((folder / "kept.cbf").c_str(), &options, "signed 32-bit integer",
                              values.data(), 6, 5, nullptr, 0, message, sizeof message),
              ZELTO_CBF_OK)
        << message;
    // Writing to a path and writing to memory must give the same bytes for the same options.
    EXPECT_EQ(read_bytes(folder / "kept.cbf"), file);
    EXPECT_EQ(written, file.size());
    options.compression = ZELTO_CBF_GZIP;
    // Skipped in a build without gzip, where the write would be refused.
    if (zelto_cbf_has_compression(ZELTO_CBF_GZIP)) {
        ASSERT_EQ(zelto_cbf_write((folder / "kept.cbf.gz").c_str(), &options,
                                  "signed 32-bit integer", values.data(), 6, 5, nullptr, 0,
                                  message, sizeof message),
                  ZELTO_CBF_OK);
        struct stat status {};
        ASSERT_EQ(stat((folder / "kept.cbf.gz").c_str(), &status), 0);
        // The size reported is that of the compressed file on disk, not of the CBF data inside it.
        EXPECT_EQ(written, static_cast<std::size_t>(status.st_size));
    }
    // The size is still set while the pointer is now null. That is refused as a missing text, not
    // taken as a wish for a made one.
    options.text_part = nullptr;
    EXPECT_EQ(zelto_cbf_write((folder / "none.cbf").c_str(), &options, "signed 32-bit integer",
                              values.data(), 6, 5, nullptr, 0, message, sizeof message),
              ZELTO_CBF_INVALID_ARGUMENT);
    EXPECT_STREQ(message, "no text part given");
}

// A null image with ZELTO_CBF_OK is an outcome of its own: the head is sound so far but too short
// to show the section.
struct head_outcome {
    int code;
    image_ptr image;
    std::string message;
};

// The head may be any prefix of the file; file_size is the size of the whole file, which lets the
// call judge whether the stream fits.
head_outcome first_section(const std::string& head, std::uint64_t file_size) {
    zelto_cbf_image* image = nullptr;
    char message[512];
    const int code = zelto_cbf_read_first_section(head.data(), head.size(), file_size, &image,
                                                  message, sizeof message);
    return {code, adopt(image), message};
}

TEST(FirstSection, IsReadFromTheHeadOfAFileOfKnownSize) {
    const auto values = noisy_values(40 * 30);
    const std::string file = frame_file(values, 40, "# Exposure_time 0.1 s");
    const std::size_t boundary = file.find("--CIF-BINARY");
    const std::size_t offset = file.find(marker) + 4;
    // A full read of the same file supplies the expected stream size and checksum field.
    const auto whole = adopt(zelto_cbf_read_memory(file.data(), file.size(), 1, nullptr, 0));
    ASSERT_NE(whole, nullptr);
    std::size_t stream_size = 0;
    zelto_cbf_section_stream(whole.get(), 0, &stream_size);
    // Once the head reaches past the marker, it holds the whole section header.
    for (std::size_t size : {offset, offset + 1, file.size()}) {
        const head_outcome found = first_section(file.substr(0, size), file.size());
        ASSERT_EQ(found.code, ZELTO_CBF_OK) << found.message;
        ASSERT_NE(found.image, nullptr) << size;
        const zelto_cbf_image* image = found.image.get();
        EXPECT_EQ(zelto_cbf_section_count(image), 1u);
        EXPECT_EQ(zelto_cbf_columns(image), 40u);
        EXPECT_EQ(zelto_cbf_rows(image), 30u);
        EXPECT_EQ(zelto_cbf_section_stream_offset(image, 0), offset);
        // Has to come from the section's header, since the shortest head holds none of the stream.
        EXPECT_EQ(zelto_cbf_section_stream_size(image, 0), stream_size);
        // Neither stream nor values are offered, even when the head happens to contain them; a
        // caller uses the offset and size to fetch the stream.
        EXPECT_EQ(zelto_cbf_section_stream(image, 0, nullptr), nullptr);
        EXPECT_EQ(zelto_cbf_values(image), nullptr);
        EXPECT_STREQ(zelto_cbf_section_field(image, 0, "content-md5"),
                     zelto_cbf_section_field(whole.get(), 0, "content-md5"));
        std::size_t text_length = 0;
        zelto_cbf_text(image, &text_length);
        EXPECT_EQ(text_length, boundary);
    }
    // Too little yet: no section, and no error.
    for (std::size_t size : {std::size_t{0}, boundary + 10, offset - 1}) {
        // The caller is expected to come back with a longer head, so the code must not look like a
        // failure.
        const head_outcome found = first_section(file.substr(0, size), file.size());
        EXPECT_EQ(found.code, ZELTO_CBF_OK) << size;
        EXPECT_EQ(found.image, nullptr) << size;
    }
    // The 29 skips the boundary line, so the 70000 spaces land inside the section's header and
    // push it past the 65536 bytes allowed.
    const std::string too_long_header = file.substr(0, boundary + 29) + std::string(70000, ' ') +
                                        file.substr(boundary + 29);
    // Heads that more bytes could not mend: a file size leaving 10 bytes for the stream, a header
    // over the limit, a compressed file whose offsets would mean nothing, and 100 bytes given of a
    // file said to have 99.
    const struct {
        std::string head;
        std::uint64_t file_size;
        int code;
        std::string message;
    } refused[] = {
        {file.substr(0, offset), offset + 10, ZELTO_CBF_INVALID_FILE,
         "file is truncated: X-Binary-Size is " + std::to_string(stream_size) +
             " bytes but only 10 follow the data marker"},
        {too_long_header, too_long_header.size(), ZELTO_CBF_INVALID_FILE,
         "the header of its binary section is longer than 65536 bytes"},
        {"\x1f\x8b\x08" + file.substr(3, 100), 10000, ZELTO_CBF_INVALID_FILE,
         "gzip-compressed: its streams do not lie where its header says"},
        {file.substr(0, 100), 99, ZELTO_CBF_INVALID_ARGUMENT,
         "the file is shorter than the bytes given"},
    };
    for (const auto& r : refused) {
        const head_outcome found = first_section(r.head, r.file_size);
        EXPECT_EQ(found.code, r.code) << r.message;
        EXPECT_EQ(found.image, nullptr);
        EXPECT_EQ(found.message, r.message);
    }
}

// The limit is a fixed allowance plus what each section seen in the head declares, so a reader can
// stop a file that grows beyond its own headers.
TEST(AllowedSize, GrowsWithTheSectionsTheHeadShows) {
    std::uint64_t allowed = 0;
    char message[512];
    ASSERT_EQ(zelto_cbf_allowed_size("###CBF\r\n", 8, &allowed, message, sizeof message),
              ZELTO_CBF_OK);
    const std::uint64_t text = allowed;
    // With no section in sight, the allowance is 4194304 bytes.
    EXPECT_EQ(text, std::uint64_t{1} << 22);
    const auto values = noisy_values(100 * 100);
    const std::string file = frame_file(values, 100);
    // Measures the stream from outside: from behind the marker to the closing boundary, less the
    // 4095 bytes of default padding and the 2 bytes that end the line before that boundary.
    const std::size_t stream_size = file.rfind("--CIF-BINARY") - file.find(marker) - 4 - 4095 - 2;
    // Ends at the marker, so the stream's size can only be learned from the section's header.
    const std::string head = file.substr(0, file.find(marker) + 4);
    ASSERT_EQ(zelto_cbf_allowed_size(head.data(), head.size(), &allowed, message, sizeof message),
              ZELTO_CBF_OK);
    // One section adds its stream's size and 8192 bytes more, which leaves room for the padding
    // and the closing lines.
    EXPECT_EQ(allowed, text + stream_size + (1 << 13));
    // One byte over the allowance, and no section in it to raise the limit.
    const std::string endless(text + 1, ' ');
    EXPECT_EQ(zelto_cbf_allowed_size(endless.data(), endless.size(), &allowed, message,
                                     sizeof message),
              ZELTO_CBF_INVALID_FILE);
    EXPECT_EQ(std::string(message),
              "the file holds more than 4194304 bytes with no binary section: no "
              "--CIF-BINARY-FORMAT-SECTION-- line and data marker in them");
}

// Asks the library what it supports and holds it to the answer, so the same test passes in builds
// with and without the compression libraries.
TEST(Compressions, PlainAlwaysAndTheRestAsBuilt) {
    EXPECT_EQ(zelto_cbf_has_compression(ZELTO_CBF_PLAIN), 1);
    // An unknown number is answered with 0, like a compression left out of the build.
    EXPECT_EQ(zelto_cbf_has_compression(99), 0);
    for (int compression : {ZELTO_CBF_GZIP, ZELTO_CBF_BZIP2, ZELTO_CBF_XZ}) {
        const std::int32_t values[] = {1, 2};
        zelto_cbf_write_options options;
        zelto_cbf_write_options_init(&options);
        options.compression = compression;
        void* data = nullptr;
        std::size_t size = 0;
        const int code = zelto_cbf_write_memory(&options, "signed 32-bit integer", values, 2, 1,
                                                nullptr, 0, &data, &size, nullptr, 0);
        // Freed before the check; after a refused write the pointer is still null.
        zelto_cbf_free_memory(data);
        // Both directions count: a compression reported as present must write, and one reported as
        // absent must be refused.
        EXPECT_EQ(code == ZELTO_CBF_OK, zelto_cbf_has_compression(compression) == 1);
    }
}

}  // namespace
}  // namespace zelto::cbf::testing
