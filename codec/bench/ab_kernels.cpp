// One kernel of two revisions in one process, by turns (tools/bench-ab.sh
// builds it): each revision's kernel and scalar routines are compiled with
// the codec's namespace renamed, `zold` and `znew`, so that the two run
// side by side and every round times both in the same state of a shared
// machine, where runs of separate binaries differ by more than most changes
// do.
//
//   ab_kernels [--encode] [--offset BYTES] [--memory] [FRAME ...]
//
// For each frame (default: all of the benchmark's), 101 rounds of the best
// of 5 calls of each revision on 65536 values (256 KB, in L2), or with
// --memory on the whole frame (24.9 MB, the benchmark's "memory" rows),
// in an order that alternates; prints the median speeds and the median
// and quartiles of the rounds' new/old ratios. --offset puts the stream
// that many bytes past a page boundary (the values always start at one).
// Every call's output is checked against the frame.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frames.h"
#include "zelto/codec.h"

#ifndef ZELTO_AB_KERNEL
#error "define ZELTO_AB_KERNEL, the kernel's name, e.g. avx2"
#endif

// The cursors of the kernels, as kernels.h has them in either namespace.
struct cursor {
    const std::uint8_t* in;
    const std::uint8_t* in_end;
    std::uint8_t* out;
    std::uint8_t* out_end;
    std::uint32_t running;
};

#define ZELTO_AB_JOIN(a, b) a##b
#define ZELTO_AB_NAME(prefix, kernel) ZELTO_AB_JOIN(prefix, kernel)
#define ZELTO_AB_DECLARE(ns)                                                            \
    namespace ns::detail {                                                              \
    struct decode_cursor;                                                               \
    struct encode_cursor;                                                               \
    bool ZELTO_AB_NAME(decode_, ZELTO_AB_KERNEL)(decode_cursor&) noexcept;              \
    bool ZELTO_AB_NAME(encode_, ZELTO_AB_KERNEL)(encode_cursor&) noexcept;              \
    }
ZELTO_AB_DECLARE(zold)
ZELTO_AB_DECLARE(znew)

namespace {

using routine = bool (*)(cursor&);

template <class F>
routine as_routine(F* f) {
    return reinterpret_cast<routine>(reinterpret_cast<void*>(f));
}

constexpr std::size_t in_cache = 65536;
constexpr std::size_t in_memory = zelto::bench::frame_width * zelto::bench::frame_height;
constexpr std::size_t page = 4096;

struct page_buffer {
    explicit page_buffer(std::size_t size)
        : data(static_cast<std::uint8_t*>(std::aligned_alloc(page, (size + 2 * page) / page * page))) {}
    ~page_buffer() { std::free(data); }
    std::uint8_t* data;
};

double seconds_of(routine f, cursor c, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = f(c);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(const std::string& name, bool encoding, std::size_t offset, std::size_t count) {
    const std::vector<std::int32_t> values = zelto::bench::make_frame(name, count);
    std::vector<std::uint8_t> expected(zelto::max_compressed_size(count));
    const std::size_t stream_size =
        zelto::compress_numbers(count, values.data(), expected.data(), expected.size()).bytes;
    page_buffer stream(offset + expected.size()), decoded(4 * count);
    std::uint8_t* const at = stream.data + offset;
    std::memcpy(at, expected.data(), stream_size);
    const auto* numbers = reinterpret_cast<const std::uint8_t*>(values.data());

    const routine routines[2] = {
        encoding ? as_routine(&zold::detail::ZELTO_AB_NAME(encode_, ZELTO_AB_KERNEL))
                 : as_routine(&zold::detail::ZELTO_AB_NAME(decode_, ZELTO_AB_KERNEL)),
        encoding ? as_routine(&znew::detail::ZELTO_AB_NAME(encode_, ZELTO_AB_KERNEL))
                 : as_routine(&znew::detail::ZELTO_AB_NAME(decode_, ZELTO_AB_KERNEL))};
    constexpr int rounds = 101, calls = 5;
    std::vector<double> best[2], ratios;
    for (int round = 0; round < rounds; ++round) {
        double fastest[2] = {1e9, 1e9};
        for (int turn = 0; turn < 2; ++turn) {
            const int which = round % 2 == 0 ? turn : 1 - turn;
            for (int call = 0; call < calls; ++call) {
                const cursor c = encoding
                    ? cursor{numbers, numbers + 4 * count, at, at + expected.size(), 0}
                    : cursor{at, at + stream_size, decoded.data, decoded.data + 4 * count, 0};
                bool ok = false;
                fastest[which] = std::min(fastest[which], seconds_of(routines[which], c, ok));
                const bool right = encoding ? std::memcmp(at, expected.data(), stream_size) == 0
                                            : std::memcmp(decoded.data, numbers, 4 * count) == 0;
                if (!ok || !right) {
                    std::fprintf(stderr, "%s: the %s revision got it wrong\n", name.c_str(),
                                 which == 0 ? "old" : "new");
                    return 1;
                }
            }
        }
        best[0].push_back(fastest[0]);
        best[1].push_back(fastest[1]);
        ratios.push_back(fastest[0] / fastest[1]);
    }
    for (auto& b : best) std::sort(b.begin(), b.end());
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-9s %s  old %.3f  new %.3f Gvalues/s  new/old %.3f (quartiles %.3f-%.3f)\n",
                name.c_str(), encoding ? "encode" : "decode", count / best[0][rounds / 2] / 1e9,
                count / best[1][rounds / 2] / 1e9, ratios[rounds / 2], ratios[rounds / 4],
                ratios[3 * rounds / 4]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool encoding = false;
    std::size_t offset = 0;
    std::size_t count = in_cache;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--encode") {
            encoding = true;
        } else if (arg == "--offset" && i + 1 < argc) {
            offset = std::strtoul(argv[++i], nullptr, 10) % page;
        } else if (arg == "--memory") {
            count = in_memory;
        } else {
            names.push_back(arg);
        }
    }
    if (names.empty()) names = {"detector", "moderate", "bright", "random", "zeros"};
    for (const std::string& name : names) {
        if (run(name, encoding, offset, count) != 0) return 1;
    }
    return 0;
}
