// Files written whole or not at all, as atomic.py writes them, and the
// arguments and targets a write refuses.
#include "test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelto::cbf::testing {
namespace {

// Writes without a header. The row count comes from dividing by columns, which must therefore not
// be zero and should divide the number of values evenly.
int write_frame(const std::string& path, const std::vector<std::int32_t>& values,
                std::size_t columns, char* message, std::size_t message_size,
                const zelto_cbf_write_options* options = nullptr) {
    return zelto_cbf_write(path.c_str(), options, "signed 32-bit integer", values.data(),
                           columns, values.size() / columns, nullptr, 0, message, message_size);
}

// Gives an empty vector when the file can't be read, so a comparison with expected values fails
// instead of crashing. The cast holds only for frames of signed 32-bit integers, which is what
// write_frame makes.
std::vector<std::int32_t> values_in(const std::string& path) {
    char message[512];
    const auto image = adopt(zelto_cbf_read_file(path.c_str(), 1, message, sizeof message));
    if (image == nullptr) return {};
    const auto* v = static_cast<const std::int32_t*>(zelto_cbf_values(image.get()));
    return std::vector<std::int32_t>(v, v + zelto_cbf_columns(image.get()) *
                                                zelto_cbf_rows(image.get()));
}

TEST(WriteFile, ReadsBackAndLeavesNothingBeside) {
    temporary_folder folder;
    const auto values = noisy_values(64 * 48);
    const std::string header = "# Detector: test\r\n# Exposure_time 0.1 s";
    char message[512];
    ASSERT_EQ(zelto_cbf_write_file((folder / "a.cbf").c_str(), "signed 32-bit integer",
                                   values.data(), 64, 48, header.data(), header.size(), message,
                                   sizeof message),
              0)
        << message;
    // The folder must list the target alone: a temporary file left beside it would show up here.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"a.cbf"});
    const auto image = adopt(zelto_cbf_read_file((folder / "a.cbf").c_str(), 1, message,
                                                 sizeof message));
    ASSERT_NE(image, nullptr) << message;
    std::size_t length = 0;
    const char* contents = zelto_cbf_header_contents(image.get(), &length);
    EXPECT_EQ(std::string(contents, length), header);
    const char* exposure = zelto_cbf_header_value(image.get(), "Exposure_time", &length);
    EXPECT_EQ(std::string(exposure, length), "0.1 s");
    // The write to disk and the write to memory must agree byte for byte. The memory write is
    // given no path, so the path can't influence the contents.
    EXPECT_EQ(read_bytes(folder / "a.cbf"), frame_file(values, 64, header));
}

TEST(WriteFile, KeepsTheReplacedModeAndReplacesALinkNotItsTarget) {
    temporary_folder folder;
    char message[512];
    const std::string target = folder / "private.cbf";
    put_file(target, "old");
    // Owner-only permissions differ from what a newly created file commonly gets, so a replacement
    // that took fresh permissions would be noticed below.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(write_frame(target, {1, 2, 3, 4}, 2, message, sizeof message), ZELTO_CBF_OK)
        << message;
    struct stat status {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // The link points at a file with known contents. Writing through the link would change that
    // file, while replacing the link leaves it alone.
    put_file(folder / "victim", "someone else's");
    ASSERT_EQ(symlink((folder / "victim").c_str(), (folder / "link.cbf").c_str()), 0);
    ASSERT_EQ(write_frame(folder / "link.cbf", {1, 2, 3, 4}, 2, message, sizeof message),
              ZELTO_CBF_OK)
        << message;
    // lstat looks at the link itself. stat would follow it and report a regular file even if the
    // link were still in place.
    ASSERT_EQ(lstat((folder / "link.cbf").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(read_bytes(folder / "victim"), "someone else's");
    EXPECT_EQ(values_in(folder / "link.cbf"), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

TEST(WriteFile, RefusesTargetsThatAreNoRegularFile) {
    temporary_folder folder;
    // Opening a fifo for writing normally blocks until a reader appears, and there is none here,
    // so the refusal has to come without such an open.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((folder / "folder").c_str(), 0700), 0);
    const std::pair<std::string, std::string> cases[] = {
        {folder / "fifo", "not a regular file, so not replaced"},
        {folder / "folder", "not a regular file, so not replaced"},
        {"/dev/null", "not a regular file, so not replaced"},
        {folder / "missing/out.cbf", "No such file or directory"}};
    for (const auto& [path, said] : cases) {
        char message[512];
        // This call reports every failure as -1, unlike zelto_cbf_write, whose distinct codes are
        // checked in the argument tests below.
        EXPECT_EQ(zelto_cbf_write_file(path.c_str(), "signed 32-bit integer",
                                       std::vector<std::int32_t>{1}.data(), 1, 1, nullptr, 0,
                                       message, sizeof message),
                  -1);
        EXPECT_EQ(std::string(message), path + ": " + said);
    }
    // Nothing was added or removed: the fifo and the folder are still there, and the parent
    // "missing" was not created for the last case.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"fifo", "folder"}));
}

TEST(WriteFile, NameAtTheFoldersLimitIsWritten) {
    temporary_folder folder;
    char message[512];
    // 84 three-byte characters and ".cbf": 256 bytes is one too many for a
    // name, so 83 of them; the name beside must be cut inside no character.
    std::string name;
    // 83 characters of three bytes are 249 bytes, and the suffix makes 253. Only two bytes remain
    // up to the limit of 255, so a temporary name can't simply be this name with a longer ending.
    for (int i = 0; i < 83; ++i) name += "\xe6\x97\xa5";
    name += ".cbf";
    ASSERT_LE(name.size(), 255u);
    // The first round creates the file and the second replaces it, so both ways are tried with the
    // long name.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(write_frame(folder / name, {7, 8}, 2, message, sizeof message), ZELTO_CBF_OK)
            << message;
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{name});
}

// The write of `values` to `target` in a child process whose files may
// hold `limit` bytes at most: its return code and message.
std::pair<int, std::string> write_with_file_limit(const std::string& target,
                                                  const std::vector<std::int32_t>& values,
                                                  rlim_t limit) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {-2, "no pipe"};
    // The limit is set in a child because it holds for a whole process, and a lowered hard limit
    // can't be raised again without privilege. The test runner itself stays unlimited.
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        // By default this signal kills a process that writes past its file size limit. Ignored, it
        // lets the write fail with EFBIG, whose text is "File too large", so that the library's
        // error path runs.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{limit, limit};
        setrlimit(RLIMIT_FSIZE, &cap);
        char message[512];
        const int code = zelto_cbf_write_file(target.c_str(), "signed 32-bit integer",
                                              values.data(), 64, values.size() / 64, nullptr, 0,
                                              message, sizeof message);
        // The limit applies to regular files and not to pipes, so the message still gets through.
        // At under 512 bytes it also fits in the pipe without waiting for the parent to read.
        const ssize_t written = write(pipe_ends[1], message, std::strlen(message));
        // _exit skips the exit handlers and output buffers copied from the parent, which would
        // otherwise run or print twice. The status is 0 for a successful write, 1 for a failed one
        // and 2 if its message could not be sent either.
        _exit(code == 0 ? 0 : written >= 0 ? 1 : 2);
    }
    // The parent must close its copy of the write end first, or the loop below would never see the
    // end of the pipe and would hang.
    close(pipe_ends[1]);
    std::string said;
    char buffer[512];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that ended by a signal gives -1, which can't be confused with its own exit statuses;
    // -2 above means that no child was started.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

TEST(WriteFile, FullDiskLeavesTheTargetAsItWasAndNothingBeside) {
    temporary_folder folder;
    const std::string target = folder / "frame.cbf";
    // The 4096 values take at least one byte each in the compressed stream, so the file can't fit
    // within the 3000 bytes allowed below.
    const auto values = noisy_values(64 * 64);
    EXPECT_EQ(write_with_file_limit(target, values, 3000),
              std::make_pair(1, target + ": File too large"));
    // With no earlier target, a failed write must leave the folder empty: neither a partial frame
    // nor a temporary file.
    EXPECT_EQ(folder.names(), std::vector<std::string>{});
    // The same path through the child without a limit creates the target that the next failure
    // must not touch.
    EXPECT_EQ(write_with_file_limit(target, values, RLIM_INFINITY).first, 0);
    const std::string before = read_bytes(target);
    // Another seed gives other values, so even a partial overwrite would change the bytes compared
    // below.
    EXPECT_EQ(write_with_file_limit(target, noisy_values(64 * 64, 9), 3000),
              std::make_pair(1, target + ": File too large"));
    EXPECT_EQ(read_bytes(target), before);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"frame.cbf"});
}

TEST(WriteArguments, AreRefusedBeforeAnythingIsWritten) {
    temporary_folder folder;
    const std::string target = folder / "frame.cbf";
    // The target exists beforehand with contents that are no frame, so any write that got past the
    // argument checks would show at the end.
    put_file(target, "as it was");
    // Read as signed 32-bit, these go past unsigned 16-bit at both ends: -1 is below 0 and 70000
    // is above 65535. The message reports the smallest and the largest.
    const std::int32_t counts[] = {0, 70000, -1, 5};
    const std::string boundary = "# Note --CIF-BINARY-FORMAT-SECTION--";
    // The offending line is the second one, so a check of only the header's first line would miss
    // it.
    const std::string semicolon = "# Fine\r\n;not fine";
    // The options structs are copies of one another, each with the previous setting cleared, so
    // each refused call has a single thing wrong with it. They must outlive the table below, which
    // points to them.
    zelto_cbf_write_options as_u16;
    zelto_cbf_write_options_init(&as_u16);
    as_u16.values_type = "signed 32-bit integer";
    zelto_cbf_write_options spaced = as_u16;
    spaced.values_type = nullptr;
    spaced.name = "two words";
    zelto_cbf_write_options quoted = spaced;
    quoted.name = nullptr;
    quoted.convention = "A\"B";
    struct refused {
        const char* type;
        const zelto_cbf_write_options* options;
        std::size_t columns;
        const std::string* header;
        int code;
        std::string message;
    } cases[] = {
        {"signed 64-bit integer", nullptr, 2, nullptr, ZELTO_CBF_INVALID_ARGUMENT,
         "element type is 'signed 64-bit integer', not one of 'signed 8-bit integer', "
         "'signed 16-bit integer', 'signed 32-bit integer', 'unsigned 8-bit integer', "
         "'unsigned 16-bit integer', 'unsigned 32-bit integer'"},
        {"unsigned 16-bit integer", &as_u16, 2, nullptr, ZELTO_CBF_INVALID_ARGUMENT,
         "values -1..70000 do not fit in unsigned 16-bit integer"},
        {"signed 32-bit integer", nullptr, 0, nullptr, ZELTO_CBF_INVALID_ARGUMENT,
         "width and height must be positive, got 0 x 0"},
        {"signed 32-bit integer", nullptr, 2, &boundary, ZELTO_CBF_INVALID_ARGUMENT,
         "header contents holds --CIF-BINARY-FORMAT-SECTION--, which the reader would take "
         "for the start of a binary section"},
        {"signed 32-bit integer", nullptr, 2, &semicolon, ZELTO_CBF_INVALID_ARGUMENT,
         "header line ';not fine' starts with ';', which would end the header's text field"},
        {"signed 32-bit integer", &spaced, 2, nullptr, ZELTO_CBF_INVALID_ARGUMENT,
         "name must be one word without spaces, got 'two words'"},
        {"signed 32-bit integer", &quoted, 2, nullptr, ZELTO_CBF_INVALID_ARGUMENT,
         "header convention 'A\"B' holds a quote"},
    };
    for (const refused& c : cases) {
        char message[512];
        // The four counts make two rows of two. Zero columns would divide by zero, so that case
        // passes zero rows, which gives the "0 x 0" in its message.
        const std::size_t rows = c.columns == 0 ? 0 : 4 / c.columns;
        EXPECT_EQ(zelto_cbf_write(target.c_str(), c.options, c.type, counts, c.columns, rows,
                                  c.header ? c.header->data() : nullptr,
                                  c.header ? c.header->size() : 0, message, sizeof message),
                  c.code);
        EXPECT_EQ(std::string(message), c.message);
    }
    // Checked once after all the cases: the earlier contents are intact and no refused call left a
    // file beside them.
    EXPECT_EQ(read_bytes(target), "as it was");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"frame.cbf"});
}

TEST(WriteOptions, NarrowValuesTypesCompressionAndDurability) {
    temporary_folder folder;
    // 65535 is the largest unsigned 16-bit value and has the sign bit set in 16 bits, so narrowing
    // through a signed type would show up when it is read back.
    const std::int32_t counts[] = {0, 65535, 17, 5, 9, 1};
    zelto_cbf_write_options options;
    zelto_cbf_write_options_init(&options);
    // The values in memory are 32-bit while the file's element type is 16-bit, so the library has
    // to narrow them. Without this setting the two widths would not be told apart.
    options.values_type = "signed 32-bit integer";
    options.durability = ZELTO_CBF_NO_SYNC;
    for (int compression : {ZELTO_CBF_PLAIN, ZELTO_CBF_GZIP, ZELTO_CBF_BZIP2, ZELTO_CBF_XZ}) {
        options.compression = compression;
        // The kind's number goes into the name, so each round creates a file of its own and never
        // replaces the previous one.
        const std::string path = folder / ("frame" + std::to_string(compression) + ".cbf");
        char message[512];
        ASSERT_EQ(zelto_cbf_write(path.c_str(), &options, "unsigned 16-bit integer", counts, 3, 2,
                                  nullptr, 0, message, sizeof message),
                  ZELTO_CBF_OK)
            << message;
        const auto image = adopt(zelto_cbf_read_file(path.c_str(), 1, message, sizeof message));
        ASSERT_NE(image, nullptr) << message;
        EXPECT_STREQ(zelto_cbf_element_type(image.get()), "unsigned 16-bit integer");
        // The reader returns elements in the file's type and not in the type they were written
        // from, so the cast is to 16 bits; 6 is 3 columns by 2 rows.
        const auto* read = static_cast<const std::uint16_t*>(zelto_cbf_values(image.get()));
        EXPECT_EQ(std::vector<std::uint16_t>(read, read + 6),
                  (std::vector<std::uint16_t>{0, 65535, 17, 5, 9, 1}));
    }
}

// The file written with `options` at `level`, in memory; empty on failure,
// the message in `message`.
std::string written_at(zelto_cbf_write_options options, int level,
                       const std::vector<std::int32_t>& values, std::string& message) {
    // The options were passed by value, so the caller's struct keeps its level between calls. The
    // number of values must be a multiple of the 64 columns used below.
    options.level = level;
    void* data = nullptr;
    std::size_t size = 0;
    char text[512];
    const int code = zelto_cbf_write_memory(&options, "signed 32-bit integer", values.data(),
                                            64, values.size() / 64, nullptr, 0, &data, &size,
                                            text, sizeof text);
    message = text;
    if (code != ZELTO_CBF_OK) return {};
    std::string file(static_cast<const char*>(data), size);
    zelto_cbf_free_memory(data);
    return file;
}

TEST(WriteOptions, CompressionLevelsAreUsedAndCheckedPerKind) {
    // Counts that repeat, so that each kind's levels make different files.
    std::vector<std::int32_t> values(64 * 64);
    // The first part repeats every 251 values and the second adds 1000 after each ten rows of 64.
    // So i = 1 gives 138, i = 2 gives 25 and i = 640 gives 219 + 1000 = 1219.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::int32_t>((i * 7919) % 251 + (i / 640) * 1000);
    // low and high bound the levels a kind accepts; fallback is the level that the default must
    // match byte for byte.
    struct kind {
        int compression;
        const char* name;
        int low, high, fallback;
    };
    const kind kinds[] = {{ZELTO_CBF_GZIP, "gzip", 1, 9, 6},
                          {ZELTO_CBF_BZIP2, "bzip2", 1, 9, 9},
                          {ZELTO_CBF_XZ, "xz", 0, 9, 6}};
    zelto_cbf_write_options options;
    zelto_cbf_write_options_init(&options);
    EXPECT_EQ(options.level, ZELTO_CBF_DEFAULT_LEVEL);
    std::string message;
    for (const kind& k : kinds) {
        options.compression = k.compression;
        // Tries the levels just outside the range and a negative one: 0, 10 and -2 for gzip.
        for (int level : {k.low - 1, k.high + 1, -2}) {
            // The default's marker is itself accepted, so it can't serve as a refused level. For
            // xz, low - 1 comes out as -1.
            if (level == ZELTO_CBF_DEFAULT_LEVEL) continue;
            EXPECT_EQ(written_at(options, level, values, message), "") << k.name;
            EXPECT_EQ(message, std::string(k.name) + " level " + std::to_string(level) +
                                   " is not in " + std::to_string(k.low) + ".." +
                                   std::to_string(k.high));
        }
        // The refusals above come before this check on purpose: a bad level must give its own
        // message even where the library was built without that kind.
        if (!zelto_cbf_has_compression(k.compression)) continue;
        const std::string low = written_at(options, k.low, values, message);
        const std::string high = written_at(options, k.high, values, message);
        ASSERT_FALSE(low.empty()) << message;
        // Shows that the level reaches the compressor; if it were ignored, both files would be the
        // same.
        EXPECT_NE(low, high) << k.name;
        EXPECT_EQ(written_at(options, ZELTO_CBF_DEFAULT_LEVEL, values, message),
                  written_at(options, k.fallback, values, message))
            << k.name;
        for (const std::string* file : {&low, &high}) {
            char text[512];
            const auto image =
                adopt(zelto_cbf_read_memory(file->data(), file->size(), 1, text, sizeof text));
            ASSERT_NE(image, nullptr) << text;
            EXPECT_EQ(std::memcmp(zelto_cbf_values(image.get()), values.data(),
                                  values.size() * 4),
                      0);
        }
        // A bzip2 stream starts with "BZh" and the digit of its block size, so level 1 can be seen
        // directly in the file.
        if (k.compression == ZELTO_CBF_BZIP2) {
            EXPECT_EQ(low.substr(0, 4), "BZh1");
        }
    }
    options.compression = ZELTO_CBF_PLAIN;
    // Level 5 is valid for all three compressed kinds, so it is refused here only because nothing
    // is compressed.
    EXPECT_EQ(written_at(options, 5, values, message), "");
    EXPECT_EQ(message, "compression level 5 given for a file written without compression");
}

TEST(WriteOptions, AStructThatEndsBeforeTheLevelHasTheDefault) {
    // A caller built with the header before `level` passes the smaller size:
    // what lies past it is not the library's to read or write.
    const std::size_t older = offsetof(zelto_cbf_write_options, level);
    zelto_cbf_write_options options;
    // A fill pattern makes stray writes visible: level must still read 0x55555555 after an init
    // that was told the smaller size.
    std::memset(&options, 0x55, sizeof options);
    zelto_cbf_write_options_init_sized(&options, older);
    EXPECT_EQ(options.struct_size, older);
    EXPECT_EQ(options.level, 0x55555555);
    zelto_cbf_write_options current;
    zelto_cbf_write_options_init(&current);
    const auto values = noisy_values(64 * 8);
    for (int compression : {ZELTO_CBF_PLAIN, ZELTO_CBF_GZIP}) {
        if (!zelto_cbf_has_compression(compression)) continue;
        options.compression = current.compression = compression;
        std::string message;
        // written_at stores the same pattern in level again. It is outside gzip's 1..9 and is no
        // valid level for a plain file, so the write succeeds only if the library goes by
        // struct_size and doesn't read it.
        const std::string file = written_at(options, 0x55555555, values, message);
        EXPECT_FALSE(file.empty()) << message;
        // The older struct must give exactly the file that a current struct with the default level
        // gives.
        EXPECT_EQ(file, written_at(current, ZELTO_CBF_DEFAULT_LEVEL, values, message));
    }
    // Smaller than the first version's struct: not set by init.
    options.struct_size = older - 1;
    std::string message;
    EXPECT_EQ(written_at(options, 0, values, message), "");
    EXPECT_EQ(message, "write options not set by zelto_cbf_write_options_init");
}

TEST(BareStream, RoundTripsAndReportsTheEnd) {
    const std::int32_t values[] = {10, 12, 200, 100000, 99999};
    unsigned char stream[64];
    std::size_t written = 0, consumed = 0, decoded = 0;
    ASSERT_GE(sizeof stream, zelto_cbf_stream_max_size(5));
    EXPECT_EQ(zelto_cbf_stream_compress(5, values, stream, sizeof stream, &written), ZELTO_CBF_OK);
    // Differences are stored, the first from zero: 10 and 2 take one byte each, 188 takes three (a
    // marker and 16 bits), 99800 takes seven (two markers and 32 bits) and -1 takes one, 13 in
    // all.
    EXPECT_EQ(written, 13u);
    // Four bytes hold 10 and 2 but not the three bytes that 188 needs after them.
    EXPECT_EQ(zelto_cbf_stream_compress(5, values, stream, 4, &written),
              ZELTO_CBF_BUFFER_TOO_SMALL);
    std::int32_t back[5] = {};
    // Compressed again, so that the decoding below doesn't depend on what the refused call left in
    // stream and written.
    ASSERT_EQ(zelto_cbf_stream_compress(5, values, stream, sizeof stream, &written), ZELTO_CBF_OK);
    EXPECT_EQ(zelto_cbf_stream_decompress(5, stream, written, back, &consumed, &decoded),
              ZELTO_CBF_OK);
    EXPECT_EQ(std::memcmp(back, values, sizeof back), 0);
    EXPECT_EQ(consumed, written);
    // The missing byte is the whole of the last difference, -1, so the four values before it still
    // decode and are counted.
    EXPECT_EQ(zelto_cbf_stream_decompress(5, stream, written - 1, back, &consumed, &decoded),
              ZELTO_CBF_TRUNCATED_STREAM);
    EXPECT_EQ(decoded, 4u);
}

}  // namespace
}  // namespace zelto::cbf::testing
