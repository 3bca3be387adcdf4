// A run of frames summed pixel by pixel: every file read into one reused
// buffer (no allocation a frame), its masked pixels (negative: gaps, bad
// pixels) left out of the sum.
//
//   sum_run FRAME.cbf...
//
// Prints the frames, their shape, the run's total counts and its brightest
// summed pixel.
#include <zelto/cbf.hpp>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FRAME.cbf...\n", argv[0]);
        return 2;
    }
    std::vector<std::int32_t> frame;
    std::vector<std::int64_t> sum;
    std::size_t columns = 0, rows = 0;
    try {
        for (int i = 1; i < argc; ++i) {
            if (frame.empty()) {
                // The first file gives the run's shape.
                const zelto::cbf::image first = zelto::cbf::image::read_sections(argv[i]);
                columns = first.columns();
                rows = first.rows();
                frame.resize(columns * rows);
                sum.assign(frame.size(), 0);
            }
            const zelto::cbf::image image = zelto::cbf::image::read_file_into(
                argv[i], frame.data(), frame.size() * sizeof frame[0]);
            if (image.columns() != columns || image.rows() != rows ||
                image.element_type() != "signed 32-bit integer") {
                std::fprintf(stderr, "%s: a %zu x %zu frame of %s, not %zu x %zu int32\n",
                             argv[i], image.columns(), image.rows(),
                             std::string(image.element_type()).c_str(), columns, rows);
                return 1;
            }
            for (std::size_t p = 0; p < frame.size(); ++p) sum[p] += frame[p] > 0 ? frame[p] : 0;
        }
    } catch (const zelto::cbf::error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    long long total = 0;
    std::size_t brightest = 0;
    for (std::size_t p = 0; p < sum.size(); ++p) {
        total += sum[p];
        if (sum[p] > sum[brightest]) brightest = p;
    }
    std::printf("%d frames of %zu x %zu, %lld counts; brightest pixel (%zu, %zu): %lld\n",
                argc - 1, columns, rows, total, brightest % columns, brightest / columns,
                static_cast<long long>(sum[brightest]));
    return 0;
}
