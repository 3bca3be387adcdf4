// A build made without zlib, libbz2, liblzma and threads: a file of a kind
// left out is a clear error, and everything else works as in a full build.
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto::cbf::testing {
namespace {

TEST(BareBuild, CompressedFilesAreRefusedByName) {
    const std::pair<std::string, std::string> starts[] = {
        {"\x1f\x8b\x08\x00", "gzip"}, {"BZh9", "bzip2"}, {std::string("\xfd" "7zXZ\0", 6), "xz"}};
    for (const auto& [start, name] : starts) {
        const std::string file = start + std::string(100, '\0');
        zelto_cbf_source source{ZELTO_CBF_FROM_MEMORY, nullptr, -1, file.data(), file.size()};
        zelto_cbf_image* image = nullptr;
        char message[512];
        EXPECT_EQ(zelto_cbf_read(&source, nullptr, &image, message, sizeof message),
                  ZELTO_CBF_UNSUPPORTED);
        EXPECT_EQ(std::string(message), "the file is " + name + "-compressed, and this library "
                                        "was built without " + name + " support");
    }
    zelto_cbf_write_options options;
    zelto_cbf_write_options_init(&options);
    options.compression = ZELTO_CBF_XZ;
    const std::int32_t values[] = {1, 2};
    void* data = nullptr;
    std::size_t size = 0;
    char message[512];
    EXPECT_EQ(zelto_cbf_write_memory(&options, "signed 32-bit integer", values, 2, 1, nullptr, 0,
                                     &data, &size, message, sizeof message),
              ZELTO_CBF_UNSUPPORTED);
    EXPECT_STREQ(message, "this library was built without xz support");
    for (int compression : {ZELTO_CBF_GZIP, ZELTO_CBF_BZIP2, ZELTO_CBF_XZ})
        EXPECT_EQ(zelto_cbf_has_compression(compression), 0);
}

TEST(BareBuild, LargeStreamIsCheckedWithoutASecondThread) {
    // Over the size at which a full build hashes beside the decode.
    const auto values = noisy_values(512 * 256);
    std::string file = frame_file(values, 512);
    char message[512];
    auto image = adopt(zelto_cbf_read_memory(file.data(), file.size(), 1, message, sizeof message));
    ASSERT_NE(image, nullptr) << message;
    file[file.find("\x0c\x1a\x04\xd5") + 5000] ^= 1;
    image = adopt(zelto_cbf_read_memory(file.data(), file.size(), 1, message, sizeof message));
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(std::string(message).rfind("Content-MD5 is '", 0), 0u) << message;
}

}  // namespace
}  // namespace zelto::cbf::testing
