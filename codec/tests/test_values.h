// Seeded number arrays. mt19937's output is fixed by the C++ standard, the
// library's distributions are not, so the arrays come from the raw engine
// and are the same with every compiler and library.
#ifndef ZELTO_TESTS_TEST_VALUES_H
#define ZELTO_TESTS_TEST_VALUES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zelto::test {

class test_random {
public:
    explicit test_random(std::uint32_t seed) : engine_(seed) {}

    std::uint32_t next() { return static_cast<std::uint32_t>(engine_()); }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
    std::int32_t between(std::int32_t lo, std::int32_t hi) {
        const std::uint32_t span =
            static_cast<std::uint32_t>(hi) - static_cast<std::uint32_t>(lo) + 1;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(lo) + below(span));
    }
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[below(static_cast<std::uint32_t>(from.size()))];
    }

private:
    std::mt19937 engine_;
};

// Differences at the edges of each record form, and ones whose bytes hold
// 0x80 or 00 80 where a decoder hunting for markers might stop.
inline const std::vector<std::int32_t>& awkward_short_differences() {
    static const std::vector<std::int32_t> d{0, 1, -1, 126, -126, 127, -127};
    return d;
}
inline const std::vector<std::int32_t>& awkward_medium_differences() {
    static const std::vector<std::int32_t> d{
        128,    -128, 129, -129, 255, -255, 256, -256, 32767, -32767,
        384,     // field 80 01
        32640,   // field 80 7F
        -32513,  // field FF 80
        -32640,  // field 80 80
    };
    return d;
}
inline const std::vector<std::int32_t>& awkward_long_differences() {
    static const std::vector<std::int32_t> d{
        32768,
        -32768,
        32769,
        -32769,
        65535,
        -65535,
        65536,
        -65536,
        2147483647,
        -2147483647,
        INT32_MIN,
        0x00800000,                              // field 00 00 80 00
        0x00808000,                              // field 00 80 80 00
        static_cast<std::int32_t>(0x80008000u),  // field 00 80 00 80
        static_cast<std::int32_t>(0x80808080u),  // field 80 80 80 80
    };
    return d;
}

inline std::vector<std::int32_t> values_from_differences(const std::vector<std::int32_t>& diffs) {
    std::vector<std::int32_t> values;
    values.reserve(diffs.size());
    std::uint32_t running = 0;
    for (const std::int32_t d : diffs) {
        running += static_cast<std::uint32_t>(d);
        values.push_back(static_cast<std::int32_t>(running));
    }
    return values;
}

inline std::int32_t short_difference(test_random& rng) {
    return rng.below(8) == 0 ? rng.pick(awkward_short_differences()) : rng.between(-127, 127);
}
inline std::int32_t medium_difference(test_random& rng) {
    if (rng.below(2) == 0) return rng.pick(awkward_medium_differences());
    const std::int32_t magnitude = rng.between(128, 32767);
    return rng.below(2) == 0 ? magnitude : -magnitude;
}
inline std::int32_t long_difference(test_random& rng) {
    if (rng.below(2) == 0) return rng.pick(awkward_long_differences());
    const std::uint32_t d = rng.next();
    const auto s = static_cast<std::int32_t>(d);
    // Flipping bit 30 moves any medium or short difference far out of their range.
    return s >= -32767 && s <= 32767 ? static_cast<std::int32_t>(d ^ 0x40000000u) : s;
}

// Every difference short: the run that vector kernels take whole.
inline std::vector<std::int32_t> small_difference_values(std::size_t n, std::uint32_t seed) {
    test_random rng(seed);
    std::vector<std::int32_t> diffs(n);
    for (auto& d : diffs) d = short_difference(rng);
    return values_from_differences(diffs);
}

// Mostly short, with rare medium and long records, more often at indices on
// either side of a multiple of 16, where vector blocks start and end.
inline std::vector<std::int32_t> mixed_difference_values(std::size_t n, std::uint32_t seed) {
    test_random rng(seed);
    std::vector<std::int32_t> diffs(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool block_edge = i % 16 == 0 || i % 16 == 15;
        const std::uint32_t roll = rng.below(64);
        if (roll == 0 || (block_edge && roll < 4)) {
            diffs[i] = medium_difference(rng);
        } else if (roll == 1 || (block_edge && roll < 8)) {
            diffs[i] = long_difference(rng);
        } else {
            diffs[i] = short_difference(rng);
        }
    }
    return values_from_differences(diffs);
}

// Runs of short records, some thousands long, broken by clusters of up to
// eight medium and long ones: the way a detector frame's spots look.
inline std::vector<std::int32_t> clustered_difference_values(std::size_t n, std::uint32_t seed) {
    test_random rng(seed);
    std::vector<std::int32_t> diffs(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (rng.below(1000) != 0) {
            diffs[i] = short_difference(rng);
            continue;
        }
        for (std::size_t end = std::min(n, i + 1 + rng.below(8)); i < end; ++i) {
            diffs[i] = rng.below(2) == 0 ? medium_difference(rng) : long_difference(rng);
        }
        --i;
    }
    return values_from_differences(diffs);
}

// Every difference medium: the densest stream that the vector encoders
// write in whole blocks.
inline std::vector<std::int32_t> medium_difference_values(std::size_t n, std::uint32_t seed) {
    test_random rng(seed);
    std::vector<std::int32_t> diffs(n);
    for (auto& d : diffs) d = medium_difference(rng);
    return values_from_differences(diffs);
}

// A bright frame's mix: one difference in three medium (half of those
// awkward ones, many with a field holding 0x80), one in five hundred long.
inline std::vector<std::int32_t> bright_difference_values(std::size_t n, std::uint32_t seed) {
    test_random rng(seed);
    std::vector<std::int32_t> diffs(n);
    for (auto& d : diffs) {
        const std::uint32_t roll = rng.below(1500);
        d = roll == 0 ? long_difference(rng) : roll < 500 ? medium_difference(rng)
                                                          : short_difference(rng);
    }
    return values_from_differences(diffs);
}

inline std::vector<std::int32_t> full_range_values(std::size_t n, std::uint32_t seed) {
    test_random rng(seed);
    std::vector<std::int32_t> values(n);
    for (auto& v : values) v = static_cast<std::int32_t>(rng.next());
    return values;
}

// Runs of short records longer than any vector, every awkward difference
// alone between short ones and back to back: a stream small enough to cut
// or squeeze at every byte.
inline std::vector<std::int32_t> edge_rich_values() {
    test_random rng(2024);
    std::vector<std::int32_t> diffs;
    const auto short_run = [&](int n) {
        for (int i = 0; i < n; ++i) diffs.push_back(short_difference(rng));
    };
    const std::vector<const std::vector<std::int32_t>*> forms{
        &awkward_short_differences(), &awkward_medium_differences(), &awkward_long_differences()};
    short_run(200);
    for (const auto* form : forms) {
        for (const std::int32_t d : *form) {
            diffs.push_back(d);
            short_run(1);
        }
    }
    short_run(100);
    for (const auto* form : forms) diffs.insert(diffs.end(), form->begin(), form->end());
    short_run(70);
    diffs.push_back(INT32_MIN);
    return values_from_differences(diffs);
}

}  // namespace zelto::test

#endif  // ZELTO_TESTS_TEST_VALUES_H
