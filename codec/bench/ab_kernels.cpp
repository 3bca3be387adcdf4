// One kernel of two revisions in one process, by turns (tools/bench-ab.sh
// builds it): each revision's kernel and scalar routines are compiled with
// the codec's namespace renamed, `zold` and `znew`, so that the two run
// side by side and every round times both in the same state of a shared
// machine, where runs of separate binaries differ by more than most changes
// do.
//
//   ab_kernels [--encode] [--offset BYTES] [--memory] [FRAME ...]
//
// For each frame (default: all of the benchmark's), 101 rounds of 5 calls
// of each revision, timed together, on 65536 values (256 KB, in L2), or with
// --memory on the whole frame (24.9 MB, the benchmark's "memory" rows),
// in an order that alternates; prints the median speeds and the median
// and quartiles of the rounds' new/old ratios. In cache, as in the
// benchmark (bench_codec.cpp), each call takes the frame's next part of
// 65536 values, copied in untimed, so that no branch predictor learns one
// part's records; both revisions take the same parts in a round. --offset
// puts the stream that many bytes past a page boundary (the values always
// start at one). Every call's output is checked against the frame.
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
    const std::vector<std::int32_t> frame = zelto::bench::make_frame(name, in_memory);
    const std::size_t parts = in_memory / count;
    // each part's stream, at stream_at[p] in `streams`
    std::vector<std::uint8_t> streams(parts * zelto::max_compressed_size(count));
    std::vector<std::size_t> stream_at(parts + 1);
    for (std::size_t p = 0; p < parts; ++p) {
        stream_at[p + 1] = stream_at[p] +
            zelto::compress_numbers(count, frame.data() + p * count, streams.data() + stream_at[p],
                                    streams.size() - stream_at[p]).bytes;
    }
    const std::size_t capacity = zelto::max_compressed_size(count);
    page_buffer stream(offset + capacity), numbers(4 * count), decoded(4 * count);
    std::uint8_t* const at = stream.data + offset;
    // every page touched before the first timed call
    std::memset(stream.data, 0, offset + capacity);
    std::memset(decoded.data, 0, 4 * count);
    // one part is the whole frame, used in place
    if (parts == 1) std::memcpy(at, streams.data(), stream_at[1]);

    const routine routines[2] = {
        encoding ? as_routine(&zold::detail::ZELTO_AB_NAME(encode_, ZELTO_AB_KERNEL))
                 : as_routine(&zold::detail::ZELTO_AB_NAME(decode_, ZELTO_AB_KERNEL)),
        encoding ? as_routine(&znew::detail::ZELTO_AB_NAME(encode_, ZELTO_AB_KERNEL))
                 : as_routine(&znew::detail::ZELTO_AB_NAME(decode_, ZELTO_AB_KERNEL))};
    constexpr int rounds = 101, calls = 5;
    std::vector<double> times[2], ratios;
    for (int round = 0; round < rounds; ++round) {
        double spent[2] = {0, 0};
        for (int turn = 0; turn < 2; ++turn) {
            const int which = round % 2 == 0 ? turn : 1 - turn;
            for (int call = 0; call < calls; ++call) {
                const std::size_t p = (static_cast<std::size_t>(round) * calls + call) % parts;
                const auto* values =
                    reinterpret_cast<const std::uint8_t*>(frame.data() + p * count);
                const std::uint8_t* const expected = streams.data() + stream_at[p];
                const std::size_t stream_size = stream_at[p + 1] - stream_at[p];
                if (parts > 1) {
                    if (encoding) {
                        std::memcpy(numbers.data, values, 4 * count);
                    } else {
                        std::memcpy(at, expected, stream_size);
                    }
                }
                const std::uint8_t* const in = parts > 1 ? numbers.data : values;
                const cursor c = encoding
                    ? cursor{in, in + 4 * count, at, at + capacity, 0}
                    : cursor{at, at + stream_size, decoded.data, decoded.data + 4 * count, 0};
                bool ok = false;
                spent[which] += seconds_of(routines[which], c, ok);
                const bool right = encoding ? std::memcmp(at, expected, stream_size) == 0
                                            : std::memcmp(decoded.data, values, 4 * count) == 0;
                if (!ok || !right) {
                    std::fprintf(stderr, "%s: the %s revision got it wrong\n", name.c_str(),
                                 which == 0 ? "old" : "new");
                    return 1;
                }
            }
        }
        times[0].push_back(spent[0]);
        times[1].push_back(spent[1]);
        ratios.push_back(spent[0] / spent[1]);
    }
    for (auto& t : times) std::sort(t.begin(), t.end());
    std::sort(ratios.begin(), ratios.end());
    const double values_a_round = static_cast<double>(calls * count);
    std::printf("%-9s %s  old %.3f  new %.3f Gvalues/s  new/old %.3f (quartiles %.3f-%.3f)\n",
                name.c_str(), encoding ? "encode" : "decode",
                values_a_round / times[0][rounds / 2] / 1e9,
                values_a_round / times[1][rounds / 2] / 1e9, ratios[rounds / 2],
                ratios[rounds / 4], ratios[3 * rounds / 4]);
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
