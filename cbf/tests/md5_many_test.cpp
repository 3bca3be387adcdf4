// MD5 of many streams at once, in every form this CPU runs (the AVX-512
// one too where the build emulates it), against the one-stream form, and
// that against digests from Python's hashlib. Each stream is its own
// allocation of its exact size, so that AddressSanitizer reports a read
// past its end.
#include "md5_many.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using zelto::cbf::md5_kernel;
using zelto::cbf::md5_stream;
using bytes = std::vector<unsigned char>;

bytes pattern(std::uint32_t seed, std::size_t size) {
    std::uint32_t x = seed * 2654435761u + 1;
    bytes out(size);
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return out;
}

std::string hex(const unsigned char digest[16]) {
    std::string s;
    char two[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        s += two;
    }
    return s;
}

std::vector<std::string> digests_of(md5_kernel k, const std::vector<bytes>& streams) {
    std::vector<md5_stream> spans;
    for (const auto& s : streams) spans.push_back({s.data(), s.size()});
    std::vector<unsigned char[16]> digests(streams.size());
    zelto::cbf::md5_many_with(k, spans.data(), spans.size(), digests.data());
    std::vector<std::string> out;
    for (const auto& d : digests) out.push_back(hex(d));
    return out;
}

std::vector<md5_kernel> kernels_here() {
    std::vector<md5_kernel> out;
    for (md5_kernel k : {md5_kernel::single, md5_kernel::avx2, md5_kernel::avx512}) {
        if (zelto::cbf::md5_kernel_runs_here(k)) out.push_back(k);
    }
    return out;
}

// Each stream of `sizes` hashed in every form, in one call, against the
// single-stream form one stream a call.
void expect_every_kernel_agrees(const std::vector<std::size_t>& sizes) {
    std::vector<bytes> streams;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        streams.push_back(pattern(static_cast<std::uint32_t>(i + 100), sizes[i]));
        expected.push_back(digests_of(md5_kernel::single, {streams.back()})[0]);
    }
    for (md5_kernel k : kernels_here()) {
        const auto got = digests_of(k, streams);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            ASSERT_EQ(got[i], expected[i]) << zelto::cbf::md5_kernel_name(k) << ", stream " << i
                                           << " of " << sizes.size() << ", " << sizes[i]
                                           << " bytes";
        }
    }
}

TEST(Md5Many, SingleStreamMatchesHashlib) {
    struct known {
        std::uint32_t seed;
        std::size_t size;
        const char* digest;
    };
    // hashlib.md5 of pattern(seed, size): lengths about the padding's
    // edges, a page and a stream of several blocks' worth of pages.
    const known table[] = {
        {0, 0, "d41d8cd98f00b204e9800998ecf8427e"},
        {1, 55, "1cce9c7fc02eb3f1f4f84cb418f51488"},
        {2, 56, "47fc70d4b0f37c136aa40dd173e578f2"},
        {3, 63, "95866e98cd4b345e49de2b7e8fb03cc9"},
        {4, 64, "29b63a650889451489c612338b3c52be"},
        {5, 65, "b4ca32009d98ad62621454afe3d49f76"},
        {6, 119, "6b391c93b63d6d70f01f9d744aed9bfe"},
        {7, 120, "2dbf3961ee6ad7f95f643a4bc9c2ebea"},
        {8, 4096, "315b66a0fea034bcb4f949078d95604f"},
        {9, 3000001, "8ad330474df1783d2ae487ff0bfc48b9"},
    };
    for (const auto& t : table) {
        EXPECT_EQ(digests_of(md5_kernel::single, {pattern(t.seed, t.size)})[0], t.digest)
            << t.size << " bytes";
    }
}

TEST(Md5Many, EveryLengthToFourKibibytes) {
    // Lanes refilled at every length, each order: the short streams end
    // while the long ones run, then the other way about.
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 4096; ++n) sizes.push_back(n);
    expect_every_kernel_agrees(sizes);
    std::vector<std::size_t> descending(sizes.rbegin(), sizes.rend());
    expect_every_kernel_agrees(descending);
}

TEST(Md5Many, LanePatterns) {
    std::mt19937 random(20270104);
    std::uniform_int_distribution<std::size_t> megabytes(0, 5u << 20);
    std::vector<std::size_t> random_sizes;
    // more than two sets of the widest kernel's lanes
    for (int i = 0; i < 36; ++i) random_sizes.push_back(megabytes(random));
    const std::vector<std::vector<std::size_t>> patterns = {
        {},
        {1000},
        {0, 0},
        {64, 64},
        // 17: one more than the widest kernel's lanes
        {64, 128, 0, 1, 63, 65, 4095, 4097, 100000, 55, 56, 57, 119, 120, 121, 640, 1 << 20},
        // one long stream among short ones: it runs alone at the end
        {3u << 20, 10, 200, 3000, 64, 65, 1, 2, 5000},
        // lanes of very unequal lengths, refilled as they end
        {1u << 22, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 128,
         1u << 21},
        random_sizes,
    };
    for (const auto& sizes : patterns) expect_every_kernel_agrees(sizes);
}

}  // namespace
