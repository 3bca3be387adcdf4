// What both fuzz targets share: a check that aborts (libFuzzer keeps the
// input of any crash), exact-size heap copies for ASan, and the kernels.
#ifndef ZELTO_FUZZ_SUPPORT_H
#define ZELTO_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "zelto/codec.h"

#define ZELTO_REQUIRE(condition)                                                                  \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace zelto::fuzz {

using bytes = std::unique_ptr<std::uint8_t[]>;

// An allocation of exactly `size` bytes, so ASan reports the first byte
// touched past its end. Left unfilled: the decoder's outputs are up to
// 256 KiB, and clearing them would cost most of each run.
inline bytes exact_area(std::size_t size) { return bytes(new std::uint8_t[size]); }

inline bytes filled_area(std::size_t size, std::uint8_t fill) {
    bytes area = exact_area(size);
    if (size != 0) std::memset(area.get(), fill, size);
    return area;
}

inline bytes exact_copy(const std::uint8_t* data, std::size_t size) {
    bytes copy = exact_area(size);
    if (size != 0) std::memcpy(copy.get(), data, size);
    return copy;
}

inline bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    return n == 0 || std::memcmp(a, b, n) == 0;
}

inline bool same_result(const result& a, const result& b) {
    return a.code == b.code && a.values == b.values && a.bytes == b.bytes;
}

// Scalar first: it is the reference the others are compared with.
inline const std::vector<kernel>& supported_kernels() {
    static const std::vector<kernel> supported = [] {
        std::vector<kernel> ks;
        for (int i = 0; i < kernel_count; ++i) {
            if (kernel_supported(static_cast<kernel>(i))) ks.push_back(static_cast<kernel>(i));
        }
        return ks;
    }();
    return supported;
}

}  // namespace zelto::fuzz

#endif  // ZELTO_FUZZ_SUPPORT_H
