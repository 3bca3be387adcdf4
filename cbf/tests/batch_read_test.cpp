// zelto_cbf_read_files and zelto_cbf_decode_many: many files read or
// decoded at once, their streams hashed together, each outcome its own.
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zelto::cbf::testing;

constexpr std::size_t message_size = 512;

// One call of zelto_cbf_read_files with its outcome arrays, indexed like the paths. It owns the
// images and frees them when it goes out of scope.
struct batch {
    std::vector<zelto_cbf_image*> images;
    std::vector<int> statuses;
    std::vector<char> messages;
    std::size_t read = 0;

    // Statuses start at -1, so an entry the call leaves untouched cannot pass for one it set. The
    // extra byte keeps the message buffer from being empty when there are no paths.
    batch(const std::vector<std::string>& paths, int verify)
        : images(paths.size()), statuses(paths.size(), -1),
          messages(paths.size() * message_size + 1) {
        // These pointers borrow from the paths, which outlive the call below.
        std::vector<const char*> names;
        for (const auto& p : paths) names.push_back(p.c_str());
        read = zelto_cbf_read_files(names.data(), names.size(), verify, images.data(),
                                    statuses.data(), messages.data(), message_size);
    }
    ~batch() {
        for (auto* image : images) zelto_cbf_free(image);
    }
    // Messages lie in slots of message_size bytes, each ended by a zero: message 3 starts at byte
    // 1536.
    std::string message(std::size_t i) const { return messages.data() + i * message_size; }
};

// Frames of unequal sizes, so that the lanes' streams end at different
// times and each file's stream runs in a different lane from batch to batch.
std::vector<std::vector<std::int32_t>> frames(std::size_t count) {
    std::vector<std::vector<std::int32_t>> out;
    // Counts are multiples of 8, so each frame fills whole rows when written 8 columns wide: frame
    // 0 has 8 values, frame 1 has 8 * 38 = 304, and frame 9 drops back to 8 * 34 = 272 because 333
    // wraps at 300. The seed i + 1 gives each frame its own noise.
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(noisy_values(8 * (1 + (i * 37) % 300), static_cast<std::uint32_t>(i + 1)));
    return out;
}

TEST(ReadFiles, OneFlippedBitFailsExactlyThatFileWhateverItsPlace) {
    temporary_folder folder;
    const auto values = frames(100);
    std::vector<std::string> paths, files;
    for (std::size_t i = 0; i < values.size(); ++i) {
        paths.push_back(folder / ("frame_" + std::to_string(i) + ".cbf"));
        files.push_back(frame_file(values[i], 8));
        put_file(paths[i], files[i]);
    }
    // The places lie at the ends of the batch and on both sides of 16 and 32, where one group of
    // lanes would end and the next begin.
    for (std::size_t bad : {0u, 7u, 15u, 16u, 31u, 32u, 64u, 98u, 99u}) {
        std::string damaged = files[bad];
        // The 4 steps over the data marker into the stream, and bad % 40 varies the damaged byte
        // as well: file 98 is hit at stream byte 18. The exclusive or flips a single bit and
        // leaves the length alone.
        damaged[damaged.find("\x0c\x1a\x04\xd5") + 4 + bad % 40] ^= 0x10;
        put_file(paths[bad], damaged);
        {
            // The inner scope frees this batch's images before the unchecked pass reads the files
            // again.
            const batch b(paths, 1);
            EXPECT_EQ(b.read, 99u);
            for (std::size_t i = 0; i < paths.size(); ++i) {
                if (i == bad) {
                    EXPECT_EQ(b.images[i], nullptr);
                    EXPECT_EQ(b.statuses[i], ZELTO_CBF_INVALID_FILE);
                    EXPECT_EQ(b.message(i).rfind(paths[i] + ": Content-MD5 is '", 0), 0u)
                        << b.message(i);
                    continue;
                }
                ASSERT_NE(b.images[i], nullptr) << i << ": " << b.message(i);
                EXPECT_EQ(b.statuses[i], ZELTO_CBF_OK);
                EXPECT_EQ(b.message(i), "");
                EXPECT_EQ(std::memcmp(zelto_cbf_values(b.images[i]), values[i].data(),
                                      values[i].size() * 4), 0) << i;
            }
        }
        // Unchecked, the damaged file fares as a read of it alone does.
        char message[message_size];
        // A flipped bit may or may not leave a stream that still decodes, so the expected count is
        // taken from a single read instead of being fixed.
        const bool decodes = adopt(zelto_cbf_read_file(paths[bad].c_str(), 0, message,
                                                       sizeof message)) != nullptr;
        EXPECT_EQ(batch(paths, 0).read, decodes ? 100u : 99u);
        // Restores the file, so that the next round again has exactly one damaged file and 99 good
        // ones.
        put_file(paths[bad], files[bad]);
    }
}

// Every file of the shared table, read in one batch and one by one: the
// same outcome, whatever the others in the batch.
TEST(ReadFiles, SayWhatAReadOfEachFileSays) {
    std::vector<std::string> paths;
    for (const char* name : {"good.cbf", "stream_byte_flipped.cbf", "md5_changed.cbf",
                                    "cut_in_stream.cbf", "two_sections.cbf", "type_u2.cbf",
                                    "values_beyond_type.cbf", "large_flipped_gz.cbf",
                                    "mutated_03_zeros.cbf", "no_such_file.cbf", "element_count.cbf",
                                    "bzip2_then_garbage.cbf", "good.cbf"}) {
        paths.push_back(std::string(ZELTO_CBF_CASES) + "/" + name);
    }
    // Besides the whole list, a batch of one damaged file and a batch of one good file are tried,
    // so the outcome is also checked with no neighbours to share the hashing.
    for (const auto& chosen : {paths, std::vector<std::string>{paths[1]},
                               std::vector<std::string>{paths[0]}}) {
        const batch b(chosen, 1);
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            char message[message_size];
            const auto alone = adopt(zelto_cbf_read_file(chosen[i].c_str(), 1, message,
                                                         sizeof message));
            // Compared for successes too, where both ways must leave the same message.
            EXPECT_EQ(b.message(i), message) << chosen[i];
            EXPECT_EQ(b.images[i] == nullptr, alone == nullptr) << chosen[i];
            // A refused file has no values to compare; the line above has already required the
            // batch to refuse it as well.
            if (alone == nullptr) continue;
            const std::size_t size = zelto_cbf_section_values_size(alone.get(), 0);
            EXPECT_EQ(zelto_cbf_section_values_size(b.images[i], 0), size);
            EXPECT_EQ(std::memcmp(zelto_cbf_values(b.images[i]), zelto_cbf_values(alone.get()),
                                  size), 0) << chosen[i];
        }
    }
}

// Sections of files read without their values, decoded and checked in one
// call: into memory of their own, into one buffer they share, or checked
// only; streams large enough together to be hashed beside the decode.
TEST(DecodeMany, EachSectionsOutcomeItsOwn) {
    temporary_folder folder;
    std::vector<std::vector<std::int32_t>> values;
    std::vector<image_ptr> images;
    // The damaged frame and the one given too little room are different, so their two failures can
    // be told apart in one call.
    constexpr std::size_t count = 20, bad = 13, short_room = 5;
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(noisy_values(20000 + 8 * i, static_cast<std::uint32_t>(i + 7)));
        std::string file = frame_file(values[i], 8);
        if (i == bad) file[file.find("\x0c\x1a\x04\xd5") + 900] ^= 0x01;
        const std::string path = folder / ("frame_" + std::to_string(i) + ".cbf");
        put_file(path, file);
        zelto_cbf_read_options options;
        zelto_cbf_read_options_init(&options);
        // Only the sections are located here, so the damaged stream of frame 13 still reads as OK;
        // its checksum is first tested by zelto_cbf_decode_many.
        options.decode = ZELTO_CBF_SECTIONS_ONLY;
        const zelto_cbf_source source{ZELTO_CBF_FROM_PATH, path.c_str(), -1, nullptr, 0};
        zelto_cbf_image* image = nullptr;
        char message[message_size];
        ASSERT_EQ(zelto_cbf_read(&source, &options, &image, message, sizeof message),
                  ZELTO_CBF_OK) << message;
        images.push_back(adopt(image));
    }
    // Borrowed pointers; the images vector keeps ownership and must outlive the calls.
    std::vector<const zelto_cbf_image*> of;
    for (const auto& image : images) of.push_back(image.get());
    const std::vector<std::size_t> sections(count, 0);
    std::vector<std::vector<std::int32_t>> own(count);
    // Room for the largest frame: the last has 20000 + 8 * 19 = 20152 values and the buffer 20160.
    std::vector<std::int32_t> shared(20000 + 8 * count);
    for (const bool share : {false, true}) {
        for (const bool check_only : {false, true}) {
            std::vector<void*> into(count);
            std::vector<std::size_t> sizes(count);
            for (std::size_t i = 0; i < count; ++i) {
                // Refilled for each round, so values decoded in an earlier round cannot satisfy a
                // later comparison.
                own[i].assign(values[i].size(), -1);
                // A null destination asks for the check alone, with no values handed back.
                into[i] = check_only ? nullptr : share ? shared.data() : own[i].data();
                // Frame 5 has 20040 values, or 80160 bytes, and is told it has 80159: one byte
                // short must be enough to refuse it.
                sizes[i] = (i == short_room ? 4 * values[i].size() - 1 : 4 * values[i].size());
            }
            std::vector<int> statuses(count, -1);
            std::vector<char> messages(count * message_size);
            const std::size_t done =
                zelto_cbf_decode_many(of.data(), sections.data(), into.data(), sizes.data(), count,
                                      1, statuses.data(), messages.data(), message_size);
            // With no destination the short size does not matter and only the damaged frame fails,
            // giving 19; otherwise both fail, giving 18.
            EXPECT_EQ(done, check_only ? count - 1 : count - 2);
            for (std::size_t i = 0; i < count; ++i) {
                const std::string said = messages.data() + i * message_size;
                if (i == bad) {
                    EXPECT_EQ(statuses[i], ZELTO_CBF_INVALID_FILE);
                    EXPECT_EQ(said.rfind("Content-MD5 is '", 0), 0u) << said;
                } else if (i == short_room && !check_only) {
                    EXPECT_EQ(statuses[i], ZELTO_CBF_BUFFER_TOO_SMALL) << said;
                } else {
                    EXPECT_EQ(statuses[i], ZELTO_CBF_OK) << i << ": " << said;
                    // In the shared buffer later frames overwrite earlier ones, so values can be
                    // compared frame by frame only with separate buffers.
                    if (!check_only && !share) {
                        EXPECT_EQ(own[i], values[i]) << i;
                    }
                }
            }
            // The last file decoded into the shared buffer holds its values.
            if (share && !check_only) {
                // Frame 19 is neither the damaged nor the short one, and being the longest it
                // covers all that earlier frames wrote.
                EXPECT_TRUE(std::equal(values.back().begin(), values.back().end(), shared.begin()));
            }
        }
    }
}

TEST(ReadFiles, NoFilesOrNoPlaceForImages) {
    zelto_cbf_image* image = nullptr;
    // Zero files is a valid call even with null names, statuses and messages.
    EXPECT_EQ(zelto_cbf_read_files(nullptr, 0, 1, &image, nullptr, nullptr, 0), 0u);
    const char* path = "x.cbf";
    EXPECT_EQ(zelto_cbf_read_files(&path, 1, 1, nullptr, nullptr, nullptr, 0), 0u);
    int status = 0;
    // With an image array but no names, the entry is still filled in: the status tells the reason
    // and the image stays null.
    EXPECT_EQ(zelto_cbf_read_files(nullptr, 1, 1, &image, &status, nullptr, 0), 0u);
    EXPECT_EQ(status, ZELTO_CBF_INVALID_ARGUMENT);
    EXPECT_EQ(image, nullptr);
}

}  // namespace
