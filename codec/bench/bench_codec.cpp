// Throughput of every kernel on named frames, beside memcpy and memset of
// the decoded bytes, so each figure reads as a ratio to memory bandwidth;
// then the selected kernel on detector frames of several sizes, with and
// without a read of the decoded values after each decode.
// Values/s is items_per_second; bytes/s counts the decoded (4-byte) side.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "frames.h"
#include "zelto/codec.h"

namespace {

using zelto::kernel;

// A frame in parts of `part` values, each part with its stream, which the
// calls take in turn. A branch predictor learns the outcomes of some tens of
// thousands of branches: the encoders' choice between blocks of short
// records and blocks with medium ones, repeated over the same 64 K values,
// is predicted in full, which no frame met once gives it. So the rows in
// cache take the frame 64 K values at a time, each part copied into the
// call's buffer untimed; a part as large as the frame is used in place.
struct sample {
    std::string name;
    std::vector<std::int32_t> values;
    std::size_t part;                                // values a call
    std::vector<std::vector<std::uint8_t>> streams;  // a part's each
    std::size_t parts() const { return streams.size(); }
    const std::int32_t* part_values(std::size_t i) const { return values.data() + i * part; }
    std::size_t stream_bytes() const {
        std::size_t bytes = 0;
        for (const auto& stream : streams) bytes += stream.size();
        return bytes;
    }
};

void set_rates(benchmark::State& state, std::size_t count) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * 4));
}

// Times f() alone, for rows that use manual time.
template <class F>
void time_call(benchmark::State& state, F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void bench_decompress(benchmark::State& state, const sample* s, kernel k) {
    std::vector<std::int32_t> out(s->part);
    std::vector<std::uint8_t> copy;
    std::size_t next = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t>& stream = s->streams[next];
        const std::uint8_t* in = stream.data();
        if (s->parts() > 1) {
            copy.assign(stream.begin(), stream.end());
            in = copy.data();
        }
        next = (next + 1) % s->parts();
        time_call(state, [&] {
            const zelto::result r =
                zelto::decompress_numbers_with(k, out.size(), in, stream.size(), out.data());
            benchmark::DoNotOptimize(r);
            benchmark::ClobberMemory();
        });
    }
    set_rates(state, out.size());
}

void bench_compress(benchmark::State& state, const sample* s, kernel k) {
    std::vector<std::uint8_t> out(zelto::max_compressed_size(s->part));
    std::vector<std::int32_t> copy(s->parts() > 1 ? s->part : 0);
    std::size_t next = 0;
    for (auto _ : state) {
        const std::int32_t* in = s->part_values(next);
        if (s->parts() > 1) {
            std::memcpy(copy.data(), in, 4 * s->part);
            in = copy.data();
        }
        next = (next + 1) % s->parts();
        time_call(state, [&] {
            const zelto::result r =
                zelto::compress_numbers_with(k, s->part, in, out.data(), out.size());
            benchmark::DoNotOptimize(r);
            benchmark::ClobberMemory();
        });
    }
    set_rates(state, s->part);
    state.counters["stream_bytes_per_value"] =
        static_cast<double>(s->stream_bytes()) / static_cast<double>(s->parts() * s->part);
}

// `count` values that start on a cache line. glibc copies 256 KB by `rep
// movsb`, which Zen 3 runs at a small part of its speed where source and
// target lie 16 bytes apart modulo 32, as two vectors' storage may: the
// reference rows measure the memory, not that.
struct line_aligned_values {
    explicit line_aligned_values(std::size_t count, std::int32_t fill)
        : storage(count + 16, fill),
          values(storage.data() + (64 - reinterpret_cast<std::uintptr_t>(storage.data()) % 64) % 64 / 4) {}
    std::vector<std::int32_t> storage;
    std::int32_t* values;
};

void bench_memcpy(benchmark::State& state, std::size_t count) {
    const line_aligned_values from(count, 1), to(count, 0);
    for (auto _ : state) {
        std::memcpy(to.values, from.values, count * 4);
        benchmark::ClobberMemory();
    }
    set_rates(state, count);
}

void bench_memset(benchmark::State& state, std::size_t count) {
    const line_aligned_values to(count, 0);
    for (auto _ : state) {
        std::memset(to.values, 1, count * 4);
        benchmark::ClobberMemory();
    }
    set_rates(state, count);
}

// A decoded frame is almost always read next (a sum, a mask, statistics),
// so whether it is still in cache counts as much as how fast it was
// written: the selected kernel decodes, and with `read_after` the values
// are summed, a loop bound by wherever they now lie. Each thread decodes its
// own copy of the stream into its own output, as the frames of a series do.
void bench_pipeline(benchmark::State& state, const sample* s, bool read_after) {
    const std::vector<std::uint8_t> stream = s->streams[0];
    std::vector<std::int32_t> out(s->values.size());
    const kernel k = zelto::selected_kernel();
    for (auto _ : state) {
        const zelto::result r = zelto::decompress_numbers_with(
            k, out.size(), stream.data(), stream.size(), out.data());
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
        if (read_after) {
            std::uint32_t sum = 0;  // wraps, so the loop is plain vector adds
            for (const std::int32_t v : out) sum += static_cast<std::uint32_t>(v);
            benchmark::DoNotOptimize(sum);
        }
    }
    set_rates(state, out.size());
}

// The detector frame repeated (or cut) to `count` values.
std::vector<std::int32_t> tiled_detector_frame(const std::vector<std::int32_t>& frame,
                                               std::size_t count) {
    std::vector<std::int32_t> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = frame[i % frame.size()];
    return values;
}

// The values in parts of `part` values (a remainder is dropped), each with
// its stream as the scalar kernel writes it.
sample make_sample(std::string name, std::vector<std::int32_t> values, std::size_t part) {
    sample s{std::move(name), std::move(values), part, {}};
    s.values.resize(s.values.size() / part * part);
    s.streams.resize(s.values.size() / part);
    for (std::size_t i = 0; i < s.parts(); ++i) {
        std::vector<std::uint8_t>& stream = s.streams[i];
        stream.resize(zelto::max_compressed_size(part));
        const auto r = zelto::compress_numbers_with(kernel::scalar, part, s.part_values(i),
                                                    stream.data(), stream.size());
        stream.resize(r.bytes);
    }
    return s;
}

// Every kernel must reproduce the scalar stream of every part and decode it
// back before any of them is timed.
void check_round_trip(const sample& s) {
    for (int i = 0; i < zelto::kernel_count; ++i) {
        const auto k = static_cast<kernel>(i);
        if (!zelto::kernel_supported(k)) continue;
        std::vector<std::uint8_t> stream(zelto::max_compressed_size(s.part));
        std::vector<std::int32_t> back(s.part);
        for (std::size_t p = 0; p < s.parts(); ++p) {
            const std::vector<std::uint8_t>& expected = s.streams[p];
            const auto c = zelto::compress_numbers_with(k, s.part, s.part_values(p),
                                                        stream.data(), stream.size());
            const auto d = zelto::decompress_numbers_with(k, s.part, expected.data(),
                                                          expected.size(), back.data());
            if (c.code != zelto::status::ok || c.bytes != expected.size() ||
                std::memcmp(stream.data(), expected.data(), c.bytes) != 0 ||
                d.code != zelto::status::ok ||
                std::memcmp(back.data(), s.part_values(p), 4 * s.part) != 0) {
                std::fprintf(stderr, "round trip failed: %s, part %zu, %s\n", s.name.c_str(), p,
                             zelto::kernel_name(k));
                std::exit(1);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::size_t in_cache = 64 * 1024;
    constexpr std::size_t in_memory = zelto::bench::frame_width * zelto::bench::frame_height;
    static std::vector<sample> samples;
    for (const char* name : {"detector", "moderate", "bright", "random", "zeros"}) {
        for (std::size_t part : {in_cache, in_memory}) {
            const char* where = part == in_cache ? "/cache" : "/memory";
            samples.push_back(make_sample(name + std::string(where),
                                          zelto::bench::make_frame(name, in_memory), part));
        }
    }
    // Decoded sizes of common detectors' frames, on either side of the size
    // from which outputs are streamed and of an L3 (32 MB where measured).
    const std::vector<std::int32_t> detector = zelto::bench::make_frame("detector", in_memory);
    static std::vector<sample> pipeline_samples;
    for (const auto& [label, bytes] : std::initializer_list<std::pair<const char*, std::size_t>>{
             {"256KiB", 256u << 10}, {"4MiB", 4u << 20}, {"10MiB", 10u << 20},
             {"23.7MiB", in_memory * 4}, {"64MiB", 64u << 20}}) {
        pipeline_samples.push_back(
            make_sample(label, tiled_detector_frame(detector, bytes / 4), bytes / 4));
    }
    samples.shrink_to_fit();
    for (const sample& s : samples) check_round_trip(s);
    for (const sample& s : pipeline_samples) check_round_trip(s);

    for (std::size_t count : {in_cache, in_memory}) {
        const std::string where = count == in_cache ? "cache" : "memory";
        benchmark::RegisterBenchmark(("memcpy/" + where).c_str(), bench_memcpy, count);
        benchmark::RegisterBenchmark(("memset/" + where).c_str(), bench_memset, count);
    }
    for (const sample& s : samples) {
        for (int i = 0; i < zelto::kernel_count; ++i) {
            const auto k = static_cast<kernel>(i);
            if (!zelto::kernel_supported(k)) continue;
            const std::string suffix = s.name + "/" + zelto::kernel_name(k);
            benchmark::RegisterBenchmark(("decompress/" + suffix).c_str(), bench_decompress, &s, k)
                ->UseManualTime();
            benchmark::RegisterBenchmark(("compress/" + suffix).c_str(), bench_compress, &s, k)
                ->UseManualTime();
        }
    }
    // Threads share the L3 and the memory; rows for more threads than the
    // benchmark may run on at once would only time the sharing of a core.
    cpu_set_t allowed;
    const int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    for (const sample& s : pipeline_samples) {
        for (const int threads : {1, 4, 8}) {
            if (threads > cpus) continue;
            for (const bool read_after : {false, true}) {
                const std::string name = "pipeline/detector/" + s.name +
                                         (read_after ? "/decode+sum" : "/decode");
                benchmark::RegisterBenchmark(name.c_str(), bench_pipeline, &s, read_after)
                    ->Threads(threads)
                    ->UseRealTime();
            }
        }
    }
    std::printf("selected kernel: %s\n", zelto::kernel_name(zelto::selected_kernel()));
    // for codec/bench/summarize.py, which gives the selected kernel's ratios
    benchmark::AddCustomContext("selected_kernel", zelto::kernel_name(zelto::selected_kernel()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
