// Seeded synthetic inputs for the benchmark, the same on every host.
#ifndef ZELTO_BENCH_FRAMES_H
#define ZELTO_BENCH_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelto::bench {

// A full detector frame: 2463 pixels a row (fastest), 2527 rows.
inline constexpr std::size_t frame_width = 2463;
inline constexpr std::size_t frame_height = 2527;

// "detector": Poisson background of 1-5 counts, a few hundred bright spots
//   up to about 1e5, module gaps of -1 (about 8 % of pixels), and a few
//   hundred -2 bad pixels;
// "moderate": the same geometry with a background of 1500-2500 counts,
//   where about one record in twenty takes three bytes (1.1 bytes a value);
// "bright": the same geometry with a background high enough that about a
//   third of the records take three bytes;
// "random": full-range random values; "zeros": all zero.
// Returns the first `count` pixels of the frame (count <= the frame's size).
std::vector<std::int32_t> make_frame(const std::string& name, std::size_t count);

}  // namespace zelto::bench

#endif  // ZELTO_BENCH_FRAMES_H
