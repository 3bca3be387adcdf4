// Reads from every kind of source, into memory of every kind, and the
// sources no read should wait on or fill the memory with.
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zelto::cbf::testing {
namespace {

// Hands CBF data to the C reader by path, descriptor, pipe and memory, then checks the values, the
// status code and the message text. Frames are mostly built by frame_file from known values, and
// the image a read returns usually goes to adopt, whose result the accessors are then called on.
// Some tests read in two steps instead, first finding the sections and then decoding each into the
// caller's memory. Expected messages are spelled out here, so a change of wording in the library
// has to be made here too.
const std::string detector_header =
    "# Detector: PILATUS3 6M, S/N 60-0100\r\n# Exposure_time 0.0964000 s";

TEST(ReadSources, PathDescriptorAndMemoryGiveTheSameFrame) {
    temporary_folder folder;
    const auto values = noisy_values(60 * 40);
    const std::string file = frame_file(values, 60, detector_header);
    put_file(folder / "frame.cbf", file);
    char message[512];
    const int descriptor = open((folder / "frame.cbf").c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    // The descriptor has to stay open until the second of these reads has returned, so it is
    // closed only after the whole array is built.
    image_ptr images[] = {
        adopt(zelto_cbf_read_file((folder / "frame.cbf").c_str(), 1, message, sizeof message)),
        adopt(zelto_cbf_read_descriptor(descriptor, 1, message, sizeof message)),
        adopt(zelto_cbf_read_memory(file.data(), file.size(), 1, message, sizeof message))};
    close(descriptor);
    for (const auto& image : images) {
        ASSERT_NE(image, nullptr) << message;
        EXPECT_EQ(zelto_cbf_columns(image.get()), 60u);
        EXPECT_EQ(zelto_cbf_rows(image.get()), 40u);
        EXPECT_STREQ(zelto_cbf_element_type(image.get()), "signed 32-bit integer");
        EXPECT_EQ(std::memcmp(zelto_cbf_values(image.get()), values.data(), values.size() * 4), 0);
        std::size_t length = 0;
        const char* header = zelto_cbf_header_contents(image.get(), &length);
        // Text comes back as a pointer and a length, and the string is built from both, so the
        // check does not rely on a terminating zero.
        EXPECT_EQ(std::string(header, length), detector_header);
        const char* name = zelto_cbf_block_name(image.get(), &length);
        EXPECT_EQ(std::string(name, length), "image");
        // Field names are matched without regard to case, as the lower-case and upper-case lookups
        // show. A name the section lacks gives null, not an empty string.
        EXPECT_STREQ(zelto_cbf_section_field(image.get(), 0, "x-binary-id"), "1");
        EXPECT_STREQ(zelto_cbf_section_field(image.get(), 0, "X-BINARY-SIZE-PADDING"), "4095");
        EXPECT_EQ(zelto_cbf_section_field(image.get(), 0, "X-Binary-Nothing"), nullptr);
        std::size_t stream_size = 0;
        const void* stream = zelto_cbf_section_stream(image.get(), 0, &stream_size);
        EXPECT_EQ(std::string(static_cast<const char*>(stream), 4).size(), 4u);
        // Searching the file for the stream's own bytes must land right after the first marker, 4
        // bytes on from where it starts. This shows that the stream excludes the marker and is the
        // raw data, not decoded values.
        EXPECT_EQ(file.find(std::string(static_cast<const char*>(stream), stream_size)),
                  file.find("\x0c\x1a\x04\xd5") + 4);
        const char* text = zelto_cbf_text(image.get(), &length);
        // The text stops where the first boundary line begins, so neither that line nor the binary
        // section's header is part of it.
        EXPECT_EQ(std::string(text, length), file.substr(0, file.find("--CIF-BINARY")));
    }
}

TEST(ReadSources, CompressedFromADescriptorAPipeAndAPathReadInPieces) {
    temporary_folder folder;
    char message[512];
    const auto small = noisy_values(50 * 20);
    for (int compression : {ZELTO_CBF_GZIP, ZELTO_CBF_BZIP2, ZELTO_CBF_XZ}) {
        zelto_cbf_write_options options;
        zelto_cbf_write_options_init(&options);
        options.compression = compression;
        const std::string file = frame_file(small, 50, "", &options);
        ASSERT_FALSE(file.empty());
        put_file(folder / "packed.cbf", file);
        const int descriptor = open((folder / "packed.cbf").c_str(), O_RDONLY);
        const auto image = adopt(zelto_cbf_read_descriptor(descriptor, 1, message, sizeof message));
        close(descriptor);
        ASSERT_NE(image, nullptr) << message;
        EXPECT_EQ(std::memcmp(zelto_cbf_values(image.get()), small.data(), small.size() * 4), 0);
        // The same through a pipe, written as it is read.
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // The writer needs its own thread: a pipe holds a limited amount, so writing a whole file
        // before the read starts could block for good. Pieces of 1000 bytes also let the reader
        // meet the compressed data cut at arbitrary points.
        std::thread writer([&] {
            for (std::size_t at = 0; at < file.size(); at += 1000) {
                const std::size_t piece = std::min<std::size_t>(1000, file.size() - at);
                if (write(ends[1], file.data() + at, piece) != static_cast<ssize_t>(piece)) break;
            }
            // Closing the write end is what gives the reader its end of file. Left open, it would
            // keep a reader that wants more bytes waiting.
            close(ends[1]);
        });
        const auto piped = adopt(zelto_cbf_read_descriptor(ends[0], 1, message, sizeof message));
        // The writer is joined before the read end is closed, since a write to a pipe without a
        // reader raises SIGPIPE and would end the test program.
        writer.join();
        close(ends[0]);
        ASSERT_NE(piped, nullptr) << message;
        EXPECT_EQ(std::memcmp(zelto_cbf_values(piped.get()), small.data(), small.size() * 4), 0);
    }
    // Over 4 MiB on disk, plain and gzip: read a piece at a time.
    const auto large = noisy_values(1500 * 1000);
    for (int compression : {ZELTO_CBF_PLAIN, ZELTO_CBF_GZIP}) {
        zelto_cbf_write_options options;
        zelto_cbf_write_options_init(&options);
        options.compression = compression;
        options.durability = ZELTO_CBF_NO_SYNC;
        const std::string path = folder / "large.cbf";
        ASSERT_EQ(zelto_cbf_write(path.c_str(), &options, "signed 32-bit integer", large.data(),
                                  1500, 1000, nullptr, 0, message, sizeof message),
                  ZELTO_CBF_OK);
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // Guards the test itself: 4 << 20 is 4194304 bytes, and a file at or below that would not
        // exercise the path meant here. The gzip file has to pass too, which works because noisy
        // values compress poorly enough.
        ASSERT_GT(status.st_size, off_t{4} << 20);
        const auto image = adopt(zelto_cbf_read_file(path.c_str(), 1, message, sizeof message));
        ASSERT_NE(image, nullptr) << message;
        EXPECT_EQ(std::memcmp(zelto_cbf_values(image.get()), large.data(), large.size() * 4), 0);
    }
}

TEST(ReadSources, GzipMemberPastAPieceThenPaddingOrAnotherMember) {
    // A member whose output fills a piece, ending inside the same input
    // with bytes after it: the end of the member is where the next starts.
    zelto_cbf_write_options options;
    zelto_cbf_write_options_init(&options);
    options.compression = ZELTO_CBF_GZIP;
    // 2 << 20 is 2097152 bytes of padding, so a frame with only 160 bytes of values still unpacks
    // to more than 2 MiB.
    options.padding = 2 << 20;
    const auto values = noisy_values(40);
    const std::string member = frame_file(values, 8, "", &options);
    ASSERT_FALSE(member.empty());
    // The first file follows the member with 16 zero bytes, which are not a member and must be let
    // pass. The second unpacks to two whole frames back to back, and the values of one frame are
    // compared.
    for (const std::string& file : {member + std::string(16, '\0'), member + member}) {
        char message[512];
        const auto image = adopt(zelto_cbf_read_memory(file.data(), file.size(), 1, message,
                                                       sizeof message));
        ASSERT_NE(image, nullptr) << message;
        EXPECT_EQ(std::memcmp(zelto_cbf_values(image.get()), values.data(), values.size() * 4), 0);
    }
}

TEST(ReadSources, OutOfRangeAccessorsAreEmpty) {
    // A null image is treated as an empty one, so these accessors return zero without a check by
    // the caller.
    EXPECT_EQ(zelto_cbf_columns(nullptr), 0u);
    EXPECT_EQ(zelto_cbf_section_count(nullptr), 0u);
    const std::string file = frame_file({1, 2, 3, 4}, 2);
    char message[512];
    const auto image = adopt(zelto_cbf_read_memory(file.data(), file.size(), 1, message,
                                                   sizeof message));
    ASSERT_NE(image, nullptr) << message;
    // The file has one section, so index 1 is the first one out of range.
    EXPECT_EQ(zelto_cbf_section_columns(image.get(), 1), 0u);
    EXPECT_EQ(zelto_cbf_section_values(image.get(), 1), nullptr);
    EXPECT_EQ(zelto_cbf_section_element_type(image.get(), 1), nullptr);
    // Starts at 1 so that the last check proves the call itself set the size to 0, rather than
    // leaving it alone.
    std::size_t size = 1;
    EXPECT_EQ(zelto_cbf_section_stream(image.get(), 1, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(ReadSources, NoRegularFileIsWaitedOnOrRead) {
    temporary_folder folder;
    // Opening a FIFO for reading normally blocks until some process opens it for writing. Nothing
    // does so here, so a reader that simply opened the path would hang the test.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    // Each pair is a path and what the message says of it. The empty text marks the missing file,
    // whose message has another form.
    const std::pair<std::string, std::string> cases[] = {
        {folder / "fifo", "not a regular file but a FIFO"},
        {folder.path(), "not a regular file but a folder"},
        {"/dev/null", "not a regular file but a device"},
        {folder / "missing.cbf", ""}};
    for (const auto& [path, said] : cases) {
        char message[512];
        zelto_cbf_source source{ZELTO_CBF_FROM_PATH, path.c_str(), -1, nullptr, 0};
        zelto_cbf_image* image = nullptr;
        const int code = zelto_cbf_read(&source, nullptr, &image, message, sizeof message);
        EXPECT_EQ(image, nullptr);
        // Only the missing file counts as a system error. The other three paths exist, and are
        // refused for what they are.
        EXPECT_EQ(code, path.find("missing") != std::string::npos ? ZELTO_CBF_SYSTEM_ERROR
                                                                   : ZELTO_CBF_INVALID_FILE);
        // A missing file is named as zelto_cbf names it, the path last.
        EXPECT_EQ(std::string(message), said.empty() ? "no such file: " + path : path + ": " + said);
    }
}

TEST(ReadSources, EndlessAndSparseSourcesStopAtTheirHeaders) {
    // A descriptor that never ends, and files of 20 GiB that hold nothing,
    // or a frame, or the start of a compressed one: each refused at once.
    char message[512];
    // /dev/zero delivers zero bytes without end, so the read returns only because the reader gives
    // up once 4194304 bytes have shown no section.
    const int zero = open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 0);
    EXPECT_EQ(adopt(zelto_cbf_read_descriptor(zero, 1, message, sizeof message)), nullptr);
    close(zero);
    EXPECT_STREQ(message, "the file holds more than 4194304 bytes with no binary section: no "
                          "--CIF-BINARY-FORMAT-SECTION-- line and data marker in them");
    temporary_folder folder;
    // Each start is followed by zeros up to 20 GiB. In the frame's case the three values differ by
    // 1 from their neighbours, counting from 0, so each takes one byte and the header declares a
    // stream of 3 bytes, which is far too little to account for the file's size.
    const std::pair<std::string, std::string> cases[] = {
        {"", "the file holds more than 4194304 bytes with no binary section"},
        {frame_file({1, 2, 3}, 3), "X-Binary-Size of its 1 binary section totals 3 bytes"},
        {"\x1f\x8b\x08", "the file is gzip-compressed but does not decompress"},
        {"BZh9", "the file is bzip2-compressed but does not decompress"},
        {std::string("\xfd" "7zXZ\0", 6), "the file is xz-compressed but does not decompress"}};
    for (const auto& [start, said] : cases) {
        const std::string path = folder / "sparse.cbf";
        put_file(path, start);
        // Extending the file this way fills the rest with zeros that read back normally, but on
        // file systems with sparse files they take up no disk space.
        ASSERT_EQ(truncate(path.c_str(), off_t{20} << 30), 0);
        EXPECT_EQ(adopt(zelto_cbf_read_file(path.c_str(), 1, message, sizeof message)), nullptr);
        EXPECT_EQ(std::string(message).rfind(path + ": ", 0), 0u) << message;
        EXPECT_NE(std::string(message).find(said), std::string::npos) << message;
    }
}

TEST(ReadInto, CallersMemoryTakesTheValuesOrIsRefused) {
    temporary_folder folder;
    const auto values = noisy_values(30 * 20);
    put_file(folder / "frame.cbf", frame_file(values, 30));
    std::vector<std::int32_t> into(values.size());
    char message[512];
    // One byte short: 30 x 20 values of 4 bytes need 2400, and 2399 are offered. The read is
    // refused as a whole instead of filling what fits.
    EXPECT_EQ(adopt(zelto_cbf_read_file_into((folder / "frame.cbf").c_str(), 1, into.data(),
                                             into.size() * 4 - 1, message, sizeof message)),
              nullptr);
    EXPECT_EQ(std::string(message), folder / "frame.cbf" + ": the file's values take 2400 "
                                    "bytes, more than the 2399 given");
    const auto image = adopt(zelto_cbf_read_file_into((folder / "frame.cbf").c_str(), 1,
                                                      into.data(), into.size() * 4, message,
                                                      sizeof message));
    ASSERT_NE(image, nullptr) << message;
    // The image points at the caller's buffer and keeps no copy of its own here, so the buffer
    // must outlive every use of the image's values.
    EXPECT_EQ(zelto_cbf_values(image.get()), into.data());
    EXPECT_EQ(into, values);
}

TEST(ReadInto, SectionsFirstThenEachDecodedOnItsOwnThread) {
    // Two sections: the file's text, then the same section again.
    const auto first = noisy_values(40 * 30, 1), second = noisy_values(40 * 30, 2);
    const std::string a = frame_file(first, 40), b = frame_file(second, 40);
    // Cutting b at its array item drops the text before it, so the joined file has one opening
    // text and two sections.
    const std::string section = b.substr(b.find("_array_data.data"));
    const std::string file = a + section;
    zelto_cbf_source source{ZELTO_CBF_FROM_MEMORY, nullptr, -1, file.data(), file.size()};
    zelto_cbf_read_options options;
    zelto_cbf_read_options_init(&options);
    options.decode = ZELTO_CBF_SECTIONS_ONLY;
    zelto_cbf_image* read = nullptr;
    char message[512];
    ASSERT_EQ(zelto_cbf_read(&source, &options, &read, message, sizeof message), ZELTO_CBF_OK)
        << message;
    const auto image = adopt(read);
    ASSERT_EQ(zelto_cbf_section_count(image.get()), 2u);
    // With sections only, nothing is decoded yet, but the header already gives the size: 1200
    // values of 4 bytes make 4800.
    EXPECT_EQ(zelto_cbf_values(image.get()), nullptr);
    EXPECT_EQ(zelto_cbf_section_values_size(image.get(), 1), first.size() * 4);
    std::vector<std::int32_t> out[2] = {std::vector<std::int32_t>(first.size()),
                                        std::vector<std::int32_t>(second.size())};
    int codes[2] = {-1, -1};
    std::thread threads[2];
    for (std::size_t i = 0; i < 2; ++i) {
        // Both threads use the same image at once, which the library has to allow. Each has its
        // own section, output, code and message buffer, so they share nothing they write to. The
        // index is captured by value because the loop goes on changing its own.
        threads[i] = std::thread([&, i] {
            char said[512];
            codes[i] = zelto_cbf_decode_into(image.get(), i, 1, out[i].data(), out[i].size() * 4,
                                             said, sizeof said);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(codes[0], ZELTO_CBF_OK);
    EXPECT_EQ(codes[1], ZELTO_CBF_OK);
    EXPECT_EQ(out[0], first);
    EXPECT_EQ(out[1], second);
    EXPECT_EQ(zelto_cbf_decode_into(image.get(), 0, 1, out[0].data(), 4, message, sizeof message),
              ZELTO_CBF_BUFFER_TOO_SMALL);
    EXPECT_STREQ(message, "section 0's values take 4800 bytes, more than the 4 given");
    // The buffer is large enough this time, so the refusal comes from the index: the sections are
    // 0 and 1.
    EXPECT_EQ(zelto_cbf_decode_into(image.get(), 2, 1, out[0].data(), 4800, message,
                                    sizeof message),
              ZELTO_CBF_INVALID_ARGUMENT);
}

TEST(ReadVerify, StreamsAloneAreCheckedWithoutADecode) {
    std::string file = frame_file(noisy_values(20), 5);
    zelto_cbf_source source{ZELTO_CBF_FROM_MEMORY, nullptr, -1, file.data(), file.size()};
    zelto_cbf_read_options options;
    zelto_cbf_read_options_init(&options);
    // Streams are checked against their Content-MD5 but not decoded, so the image has no values
    // even after a successful read.
    options.decode = ZELTO_CBF_STREAMS_ONLY;
    zelto_cbf_image* image = nullptr;
    char message[512];
    ASSERT_EQ(zelto_cbf_read(&source, &options, &image, message, sizeof message), ZELTO_CBF_OK);
    EXPECT_EQ(zelto_cbf_values(image), nullptr);
    zelto_cbf_free(image);
    // Skips the 4 marker bytes and flips one bit in the third byte of the stream. The string is
    // changed in place and keeps its length, so the pointer in source stays valid and the next
    // reads see the damage.
    file[file.find("\x0c\x1a\x04\xd5") + 6] ^= 1;
    EXPECT_EQ(zelto_cbf_read(&source, &options, &image, message, sizeof message),
              ZELTO_CBF_INVALID_FILE);
    EXPECT_EQ(std::string(message).rfind("Content-MD5 is '", 0), 0u) << message;
    // With the digest check off and no decode asked for, nothing compares the stream with its
    // header, so the same damaged bytes are accepted.
    options.verify = 0;
    ASSERT_EQ(zelto_cbf_read(&source, &options, &image, message, sizeof message), ZELTO_CBF_OK);
    zelto_cbf_free(image);
}

TEST(ReadVerify, OffLetsAStreamWithAWrongMd5Through) {
    std::string file = frame_file({5, 6, 7, 8}, 2);
    // "Content-MD5: " is 13 characters long, so this is the digest's first character.
    const std::size_t at = file.find("Content-MD5: ") + 13;
    // Swaps in another letter of the base64 alphabet, so the header stays well formed and only the
    // comparison with the stream can fail.
    file[at] = file[at] == 'A' ? 'B' : 'A';
    char message[512];
    EXPECT_EQ(adopt(zelto_cbf_read_memory(file.data(), file.size(), 1, message, sizeof message)),
              nullptr);
    EXPECT_EQ(std::string(message).rfind("Content-MD5 is '", 0), 0u) << message;
    const auto image = adopt(zelto_cbf_read_memory(file.data(), file.size(), 0, message,
                                                   sizeof message));
    ASSERT_NE(image, nullptr) << message;
    EXPECT_EQ(static_cast<const std::int32_t*>(zelto_cbf_values(image.get()))[3], 8);
}

TEST(ReadMessages, AreCutToTheCallersRoomAndNamedByTheOptions) {
    const std::string file = "no CBF here";
    zelto_cbf_source source{ZELTO_CBF_FROM_MEMORY, nullptr, -1, file.data(), file.size()};
    zelto_cbf_read_options options;
    zelto_cbf_read_options_init(&options);
    // A source in memory has no path, so this name is what the message starts with.
    options.name = "run7/frame_0001.cbf";
    zelto_cbf_image* image = nullptr;
    char message[32];
    // Filling the buffer first means that a missing terminating zero would show up as trailing x
    // characters or an overlong string.
    std::memset(message, 'x', sizeof message);
    EXPECT_EQ(zelto_cbf_read(&source, &options, &image, message, sizeof message),
              ZELTO_CBF_INVALID_FILE);
    // The 32 bytes hold 31 characters and the terminating zero, so the text breaks off inside a
    // word.
    EXPECT_STREQ(message, "run7/frame_0001.cbf: a text fil");
    // A struct smaller than the first version's is no options struct.
    options.struct_size = sizeof options - 1;
    // A null message buffer with size 0 is accepted, and the code alone reports the failure.
    EXPECT_EQ(zelto_cbf_read(&source, &options, &image, nullptr, 0), ZELTO_CBF_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace zelto::cbf::testing

namespace zelto::cbf::testing {
namespace {

TEST(HeaderContents, TextFieldOneLineValueOrTheHeaderLines) {
    // Each pair is a stored file and the exact contents expected. The first keeps both
    // Exposure_time lines and ends in a bare '#' with no line end after it. The last keeps the
    // leading spaces and mixes \r\n with \n, so line ends may not be normalised on the way.
    const std::pair<std::string, std::string> cases[] = {
        // The ';' field less its delimiters, every line as stored.
        {"header_pilatus.cbf",
         "# Detector: PILATUS3 6M, S/N 60-0100\r\n# 2016-03-05T09:01:45.613\r\n"
         "# Pixel_size 172e-6 m x 172e-6 m\r\n# Silicon sensor, thickness 0.000320 m\r\n"
         "# Exposure_time 0.0964000 s\r\n#Count_cutoff 388705 counts\r\n"
         "# Tau = 199.1e-09 s\r\n# Threshold_setting: 6330 eV\r\n"
         "# Beam_xy (730.00, 865.00) pixels\r\n# the following items are prose\r\n"
         "# a_lower 12 mm\r\n# FIXME: a note\r\n# Exposure_time 0.5 s\r\n#"},
        {"header_one_line.cbf", "# Exposure_time 1.5 s"},
        // No item: the '#' lines, '###' aside, each with its own line end.
        {"header_no_item.cbf", "  # Wavelength 1.0 A\r\n# Flux 3\n"}};
    for (const auto& [name, contents] : cases) {
        char message[512];
        const auto image = adopt(zelto_cbf_read_file(
            (std::string(ZELTO_CBF_CASES) + "/" + name).c_str(), 1, message, sizeof message));
        ASSERT_NE(image, nullptr) << message;
        std::size_t length = 0;
        const char* text = zelto_cbf_header_contents(image.get(), &length);
        // The length takes part in the comparison, so an extra or missing line end at the close of
        // the contents fails as well.
        EXPECT_EQ(std::string(text, length), contents) << name;
    }
}

}  // namespace
}  // namespace zelto::cbf::testing
