// The native library against the calls it is made of, on a 2463 x 2527
// detector frame (codec/bench/frames.h): each read and write beside a
// reference that does only the system calls and the codec's work.
//
//   taskset -c 3 BUILD/cbf/bench/bench_native --benchmark_repetitions=9
//       --benchmark_report_aggregates_only=true
//   BUILD/cbf/bench/bench_native --dump-stream=FILE   (the frame's stream, for hashlib)
//
// The file lies in ZELTO_CBF_BENCH_DIR (default /tmp), read from the page cache.
#include <zelto/cbf.h>
#include <zelto/codec.h>

#include "../../codec/bench/frames.h"
#include "md5.h"
#include "md5_many.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The header lines are separated by "\r\n" with none after the last, the form zelto_cbf_write_file
// takes. The same text goes into the fixture's file and into each timed library write.
const std::string header =
    "# Detector: PILATUS3 6M, S/N 60-0100\r\n# 2016-03-05T09:01:45.613\r\n"
    "# Pixel_size 172e-6 m x 172e-6 m\r\n# Silicon sensor, thickness 0.000320 m\r\n"
    "# Exposure_time 0.0964000 s\r\n# Exposure_period 0.1000000 s\r\n"
    "# Count_cutoff 388705 counts\r\n# Beam_xy (1231.50, 1263.50) pixels";

// What the benchmarks share: the frame, its compressed stream, and a CBF file holding both, with
// the place of the stream in that file. The references need file_size and stream_offset because
// they do not parse the file.
struct fixture {
    std::vector<std::int32_t> frame;
    std::vector<unsigned char> stream;
    std::string folder, path;
    std::size_t file_size = 0, stream_offset = 0;

    // The steps depend on each other: the frame is compressed, the library writes it to disk, and
    // the file is read back to measure it. A failed write or a short read ends the process with
    // status 1, since no benchmark has its input then.
    fixture() {
        frame = zelto::bench::make_frame("detector", zelto::bench::frame_width *
                                                         zelto::bench::frame_height);
        stream.resize(zelto::max_compressed_size(frame.size()));
        // The buffer first has room for the worst case, then shrinks to the bytes made, so
        // stream.size() is afterwards the exact length to hash or decode.
        stream.resize(
            zelto::compress_numbers(frame.size(), frame.data(), stream.data(), stream.size())
                .bytes);
        const char* dir = std::getenv("ZELTO_CBF_BENCH_DIR");
        folder = dir ? dir : "/tmp";
        path = folder + "/zelto-cbf-bench-frame.cbf";
        char message[512];
        if (zelto_cbf_write_file(path.c_str(), "signed 32-bit integer", frame.data(),
                                 zelto::bench::frame_width, zelto::bench::frame_height,
                                 header.data(), header.size(), message, sizeof message) != 0) {
            std::fprintf(stderr, "%s\n", message);
            std::exit(1);
        }
        struct stat status {};
        stat(path.c_str(), &status);
        file_size = static_cast<std::size_t>(status.st_size);
        std::vector<unsigned char> file(file_size);
        const int fd = open(path.c_str(), O_RDONLY);
        if (read(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) std::exit(1);
        close(fd);
        // The stream begins just after the four marker bytes, so a marker found at byte 1000 gives
        // an offset of 1004. The length 4 is passed because memmem works on bytes, not on a
        // terminated string.
        stream_offset = static_cast<std::size_t>(
            static_cast<unsigned char*>(memmem(file.data(), file.size(), "\x0c\x1a\x04\xd5", 4)) -
            file.data() + 4);
    }
};

// The fixture is built on the first call and shared from then on, so every caller sees the same
// frame and file.
fixture& data() {
    static fixture f;
    return f;
}

void read_whole(const std::string& path, unsigned char* into, std::size_t size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    fstat(fd, &status);
    std::size_t done = 0;
    // read(2) may return fewer bytes than asked, so the loop goes on from where the last call
    // stopped: for 10 bytes, a read of 6 is followed by one for the other 4. End of file or an
    // error ends it early and leaves the rest of the buffer as it was.
    while (done < size) {
        const ssize_t got = read(fd, into + done, size - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    close(fd);
}

void BM_Md5OfTheStream(benchmark::State& state) {
    // Taken before the loop, so that building the fixture is not timed.
    const auto& stream = data().stream;
    for (auto _ : state) {
        zelto::cbf::md5 hash;
        hash.update(stream.data(), stream.size());
        unsigned char digest[16];
        hash.finish(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Md5OfTheStream)->Unit(benchmark::kMillisecond);

// Streams (count, bytes each), as the frames of a run, hashed at once in
// the form chosen for this CPU (ZELTO_MD5_KERNEL forces one).
void BM_Md5OfManyStreams(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto size = static_cast<std::size_t>(state.range(1));
    // The streams are filled before the timed loop and stay const, so the pointers kept in spans
    // remain valid throughout.
    const std::vector<std::vector<unsigned char>> streams = [count, size] {
        std::vector<std::vector<unsigned char>> made(count, std::vector<unsigned char>(size));
        // The fixed seed gives the same bytes in every run, and x carries on from one stream to
        // the next instead of starting again. Bits 16 to 23 are used because the low bits of such
        // a generator repeat quickly. From x = 1 the next x is 1103527590, whose byte is 198.
        std::uint32_t x = 1;
        for (auto& s : made) {
            for (auto& b : s) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
        }
        return made;
    }();
    std::vector<zelto::cbf::md5_stream> spans;
    for (const auto& s : streams) spans.push_back({s.data(), s.size()});
    std::vector<unsigned char[16]> digests(count);
    for (auto _ : state) {
        zelto::cbf::md5_many(spans.data(), count, digests.data());
        benchmark::DoNotOptimize(digests.data());
    }
    state.SetLabel(zelto::cbf::md5_kernel_name(zelto::cbf::selected_md5_kernel()));
    // Counts the bytes of all streams together: 16 streams of 6 << 20 bytes are 96 MiB an
    // iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
}
BENCHMARK(BM_Md5OfManyStreams)
    ->Args({16, 6 << 20})
    ->Args({32, 6 << 20})
    ->Args({16, 64 << 10})
    ->Unit(benchmark::kMillisecond);

// Freeing the image inside the loop puts the library's allocation and release into the time, as
// malloc and free are in BM_ReadReference.
void read_file(benchmark::State& state, int verify) {
    char message[512];
    for (auto _ : state) {
        zelto_cbf_image* image = zelto_cbf_read_file(data().path.c_str(), verify, message,
                                                     sizeof message);
        if (image == nullptr) state.SkipWithError(message);
        benchmark::DoNotOptimize(zelto_cbf_values(image));
        zelto_cbf_free(image);
    }
}
void BM_ReadFile(benchmark::State& state) { read_file(state, 0); }
void BM_ReadFileVerified(benchmark::State& state) { read_file(state, 1); }
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileVerified)->Unit(benchmark::kMillisecond);

// read(2) into a fresh buffer, decompress_numbers into another.
void BM_ReadReference(benchmark::State& state) {
    const fixture& f = data();
    for (auto _ : state) {
        // malloc leaves the memory unfilled, where a vector would first write zeros and add that
        // to the time.
        auto* file = static_cast<unsigned char*>(std::malloc(f.file_size));
        read_whole(f.path, file, f.file_size);
        // Four bytes for each int32: 2463 x 2527 values take 24896004 bytes.
        auto* values = static_cast<std::int32_t*>(std::malloc(f.frame.size() * 4));
        benchmark::DoNotOptimize(zelto::decompress_numbers(
            f.frame.size(), file + f.stream_offset, f.stream.size(), values));
        benchmark::DoNotOptimize(values);
        std::free(values);
        std::free(file);
    }
}
BENCHMARK(BM_ReadReference)->Unit(benchmark::kMillisecond);

void BM_ReadFileInto(benchmark::State& state) {
    // Allocated once, outside the timing. The file has one section of int32, so this is exactly
    // the room the read needs.
    std::vector<std::int32_t> values(data().frame.size());
    char message[512];
    for (auto _ : state) {
        zelto_cbf_image* image = zelto_cbf_read_file_into(
            data().path.c_str(), 0, values.data(), values.size() * 4, message, sizeof message);
        if (image == nullptr) state.SkipWithError(message);
        zelto_cbf_free(image);
    }
}
BENCHMARK(BM_ReadFileInto)->Unit(benchmark::kMillisecond);

// The same with both buffers reused.
void BM_ReadIntoReference(benchmark::State& state) {
    const fixture& f = data();
    std::vector<unsigned char> file(f.file_size);
    std::vector<std::int32_t> values(f.frame.size());
    for (auto _ : state) {
        read_whole(f.path, file.data(), f.file_size);
        benchmark::DoNotOptimize(zelto::decompress_numbers(
            f.frame.size(), file.data() + f.stream_offset, f.stream.size(), values.data()));
    }
}
BENCHMARK(BM_ReadIntoReference)->Unit(benchmark::kMillisecond);

void write_file(benchmark::State& state, int durability) {
    const fixture& f = data();
    // A name of its own keeps the fixture's file, which the read benchmarks use, from being
    // replaced.
    const std::string path = f.folder + "/zelto-cbf-bench-written.cbf";
    zelto_cbf_write_options options;
    // Must come before durability is set, since it fills in the defaults and would overwrite the
    // choice.
    zelto_cbf_write_options_init(&options);
    options.durability = durability;
    char message[512];
    for (auto _ : state) {
        if (zelto_cbf_write(path.c_str(), &options, "signed 32-bit integer", f.frame.data(),
                            zelto::bench::frame_width, zelto::bench::frame_height, header.data(),
                            header.size(), message, sizeof message) != ZELTO_CBF_OK)
            state.SkipWithError(message);
    }
    unlink(path.c_str());
}
void BM_WriteFile(benchmark::State& state) { write_file(state, ZELTO_CBF_SYNC); }
void BM_WriteFileNoSync(benchmark::State& state) { write_file(state, ZELTO_CBF_NO_SYNC); }
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFileNoSync)->Unit(benchmark::kMillisecond);

// compress_numbers into a reused buffer, the MD5, then write(2) of the
// text, the stream and its padding, fsync(2) and rename(2).
void write_reference(benchmark::State& state, bool sync) {
    const fixture& f = data();
    const std::string path = f.folder + "/zelto-cbf-bench-reference.cbf";
    const std::string temporary = path + ".tmp";
    std::vector<unsigned char> stream(zelto::max_compressed_size(f.frame.size()));
    // Filler as long as everything before the stream in the fixture's file, so the reference
    // writes the same number of bytes there without composing a header.
    const std::string text(f.stream_offset, 'x');
    const std::string tail(4095 + 40, '\0');
    for (auto _ : state) {
        const zelto::result made =
            zelto::compress_numbers(f.frame.size(), f.frame.data(), stream.data(), stream.size());
        benchmark::DoNotOptimize(zelto::cbf::md5_base64(stream.data(), made.bytes));
        // O_EXCL fails if the temporary name exists. The rename at the end of each iteration frees
        // it for the next.
        const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // The && stops at the first short or failed write, and ok then also holds back the fsync
        // and the rename.
        bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  write(fd, stream.data(), made.bytes) == static_cast<ssize_t>(made.bytes) &&
                  write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
        // Comes before the rename, so the final name only ever points at data already flushed.
        if (sync) ok = ok && fsync(fd) == 0;
        close(fd);
        ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
        if (!ok) state.SkipWithError("reference write failed");
    }
    unlink(path.c_str());
}
void BM_WriteReference(benchmark::State& state) { write_reference(state, true); }
void BM_WriteReferenceNoSync(benchmark::State& state) { write_reference(state, false); }
BENCHMARK(BM_WriteReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteReferenceNoSync)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const std::string dump = "--dump-stream=";
    // The dump runs only when it is the sole argument. The file name is what follows the 14
    // characters of the prefix, and the exit status is 0 only if the whole stream was written.
    if (argc == 2 && std::strncmp(argv[1], dump.c_str(), dump.size()) == 0) {
        FILE* out = std::fopen(argv[1] + dump.size(), "wb");
        const auto& stream = data().stream;
        const bool ok = out != nullptr && std::fwrite(stream.data(), 1, stream.size(), out) ==
                                              stream.size();
        if (out) std::fclose(out);
        return ok ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The fixture's file has to last until every benchmark has run, so it is removed here and not
    // by the benchmarks that read it.
    unlink(data().path.c_str());
    return 0;
}
