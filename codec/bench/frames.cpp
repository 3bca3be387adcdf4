/*
 * Builds a named frame from fixed seeds, always at full size, and then cuts it to the length asked
 * for, so a short frame is a prefix of the long one. The detector kinds share one painter that
 * lays down background, spots, bad pixels and gaps in turn. All its draws come from one generator,
 * so adding or reordering a draw changes everything after it.
 */
#include "frames.h"

#include <cmath>
#include <stdexcept>

namespace zelto::bench {
namespace {

// splitmix64: small, fast, and the same sequence on every platform, unlike
// the standard library's distributions.
struct random_source {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits fill a double's mantissa exactly, so the result lies in [0, 1) and never
    // reaches 1.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // Knuth's product method for small means, a rounded normal for large.
    std::int32_t poisson(double mean) {
        // The product method takes about mean + 1 draws, and its limit exp(-mean) underflows to 0
        // for means such as 1500.
        if (mean > 50) {
            // The tiny addend keeps log() finite when the draw is 0.
            const double u1 = uniform() + 1e-300, u2 = uniform();
            const double normal = std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
            return static_cast<std::int32_t>(std::lround(mean + std::sqrt(mean) * normal));
        }
        // With mean 1 the limit is about 0.368: draws of 0.9, 0.5 and 0.6 give products 0.9, 0.45
        // and 0.27, so k is 2.
        const double limit = std::exp(-mean);
        std::int32_t k = 0;
        for (double p = uniform(); p > limit; p *= uniform()) ++k;
        return k;
    }
};

// Modules of 487 x 195 pixels separated by gaps of 7 columns and 17 rows.
bool in_module_gap(std::size_t x, std::size_t y) {
    // Columns 487 to 493 are a gap, and column 494 starts the next module.
    return x % (487 + 7) >= 487 || y % (195 + 17) >= 195;
}

std::vector<std::int32_t> detector_frame(double background_low, double background_high,
                                         std::uint64_t seed) {
    random_source rng{seed};
    std::vector<std::int32_t> frame(frame_width * frame_height);
    const double cx = frame_width / 2.0, cy = frame_height / 2.0;
    const double r_max = std::sqrt(cx * cx + cy * cy);
    for (std::size_t y = 0; y < frame_height; ++y) {
        for (std::size_t x = 0; x < frame_width; ++x) {
            // background falls off from the beam centre outwards
            const double r = std::hypot(x - cx, y - cy) / r_max;
            const double mean = background_high - (background_high - background_low) * r;
            frame[y * frame_width + x] = rng.poisson(mean);
        }
    }
    for (int spot = 0; spot < 400; ++spot) {
        const std::size_t sx = rng.below(frame_width), sy = rng.below(frame_height);
        const double peak = 100.0 * std::pow(1000.0, rng.uniform());  // 1e2 .. 1e5
        // The 7 x 7 patch is clipped at the edges; the coordinates are unsigned, so sy - 3 would
        // wrap for sy below 3.
        for (std::size_t y = sy < 3 ? 0 : sy - 3; y <= sy + 3 && y < frame_height; ++y) {
            for (std::size_t x = sx < 3 ? 0 : sx - 3; x <= sx + 3 && x < frame_width; ++x) {
                const double d2 = (double(x) - sx) * (double(x) - sx) + (double(y) - sy) * (double(y) - sy);
                frame[y * frame_width + x] += static_cast<std::int32_t>(peak * std::exp(-d2 / 2));
            }
        }
    }
    for (int bad = 0; bad < 300; ++bad) {
        frame[rng.below(frame.size())] = -2;
    }
    // Gaps come last, as they must overwrite any spot or bad pixel that fell in them.
    for (std::size_t y = 0; y < frame_height; ++y) {
        for (std::size_t x = 0; x < frame_width; ++x) {
            if (in_module_gap(x, y)) frame[y * frame_width + x] = -1;
        }
    }
    return frame;
}

}  // namespace

std::vector<std::int32_t> make_frame(const std::string& name, std::size_t count) {
    std::vector<std::int32_t> frame;
    if (name == "detector") {
        frame = detector_frame(1, 5, 1);
    } else if (name == "moderate") {
        frame = detector_frame(1500, 2500, 4);
    } else if (name == "bright") {
        frame = detector_frame(8000, 9000, 2);
    } else if (name == "random") {
        random_source rng{3};
        frame.resize(frame_width * frame_height);
        for (auto& v : frame) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng.next()));
    } else if (name == "zeros") {
        frame.assign(frame_width * frame_height, 0);
    } else {
        throw std::invalid_argument("unknown frame: " + name);
    }
    // Without this check, resize would pad the frame with zeros.
    if (count > frame.size()) throw std::invalid_argument("count beyond the frame");
    frame.resize(count);
    return frame;
}

}  // namespace zelto::bench
