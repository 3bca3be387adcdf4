// SSE4.1 kernel: decodes sixteen values a step while the records are all
// short; encodes sixteen a block.
#include "target.h"

#if ZELTO_X86
#include <immintrin.h>

#define ZELTO_KERNEL_ISA ZELTO_ISA_SSE41
#include "kernel_loops.h"
#include "stores.h"

namespace zelto::detail {
namespace {

struct sse41_ops {
    static constexpr std::ptrdiff_t values_after_block = detail::values_after_block;
    // Each block loaded in turn: four registers of differences held a block
    // ahead spill.
    static constexpr std::ptrdiff_t blocks_ahead = 0;
    static constexpr std::ptrdiff_t far_blocks_ahead = 0;
    // Inclusive prefix sum of eight int16 lanes.
    ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) __m128i prefix_sum_epi16(__m128i x) {
        x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
        return _mm_add_epi16(x, _mm_slli_si128(x, 8));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) __m128i last_lane(__m128i x) {
        return _mm_shuffle_epi32(x, 0xFF);
    }

    static constexpr std::ptrdiff_t step = 16;
    using running_t = __m128i;

    ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) __m128i broadcast(std::uint32_t v) {
        return _mm_set1_epi32(static_cast<int>(v));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) std::uint32_t first(__m128i x) {
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
    }
    ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) unsigned markers(const std::uint8_t* in) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(marker8)))));
    }
    // Sums of eight bytes fit in int16.
    template <bool streaming>
    ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41)
    __m128i put_shorts(const std::uint8_t* in, std::uint8_t* out, __m128i running) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i lo = prefix_sum_epi16(_mm_cvtepi8_epi16(bytes));
        const __m128i hi = prefix_sum_epi16(_mm_cvtepi8_epi16(_mm_srli_si128(bytes, 8)));
        const __m128i v0 = _mm_add_epi32(_mm_cvtepi16_epi32(lo), running);
        const __m128i v1 = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(lo, 8)), running);
        const __m128i mid = last_lane(v1);
        const __m128i v2 = _mm_add_epi32(_mm_cvtepi16_epi32(hi), mid);
        const __m128i v3 = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(hi, 8)), mid);
        auto* values = reinterpret_cast<__m128i*>(out);
        store_vector<streaming>(values + 0, v0);
        store_vector<streaming>(values + 1, v1);
        store_vector<streaming>(values + 2, v2);
        store_vector<streaming>(values + 3, v3);
        return last_lane(v3);
    }
    // The checked loop alone: this kernel's prefix sums take shuffles only,
    // and with them the 64-byte blocks of mixed_blocks.h cost more
    // than they save, even where one record in twenty is medium.
    static constexpr block_way blocks = block_way::records;
    struct values_t {
        __m128i v[4];
    };
    using diffs_t = values_t;

    ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) values_t load(const std::uint8_t* in) {
        const auto* numbers = reinterpret_cast<const __m128i*>(in);
        return {{_mm_loadu_si128(numbers + 0), _mm_loadu_si128(numbers + 1),
                 _mm_loadu_si128(numbers + 2), _mm_loadu_si128(numbers + 3)}};
    }
    template <bool far>
    ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41)
    diffs_t differences(const values_t& x, const std::uint8_t* before) {
        const values_t previous = load(before);
        return {{_mm_sub_epi32(x.v[0], previous.v[0]), _mm_sub_epi32(x.v[1], previous.v[1]),
                 _mm_sub_epi32(x.v[2], previous.v[2]), _mm_sub_epi32(x.v[3], previous.v[3])}};
    }
    // Whether every difference lies within -largest..largest, for a largest
    // one less than a power of two, by the OR of the magnitudes, as AVX2
    // tests it (INT32_MIN, its own magnitude, passes no bound). A block's
    // two tests and put_medium_block share the magnitudes.
    ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) bool all_within(const diffs_t& d, std::uint32_t largest) {
        const __m128i magnitudes =
            _mm_or_si128(_mm_or_si128(_mm_abs_epi32(d.v[0]), _mm_abs_epi32(d.v[1])),
                         _mm_or_si128(_mm_abs_epi32(d.v[2]), _mm_abs_epi32(d.v[3])));
        return _mm_testz_si128(magnitudes, _mm_set1_epi32(static_cast<int>(~largest)));
    }
    // Saturating packs are exact: every lane is within int8.
    ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41) void put_short_block(std::uint8_t* out, const diffs_t& d) {
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(d.v[0], d.v[1]),
                                              _mm_packs_epi32(d.v[2], d.v[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    }
    // A group at a time, each classified in its own register: the SSE
    // kernel has no wider one to classify the block in at once.
    ZELTO_TARGET_INLINE(ZELTO_ISA_SSE41)
    std::uint8_t* put_medium_block(std::uint8_t* out, const diffs_t& d) {
        for (int i = 0; i < 4; ++i) out = put_short_or_medium_group(out, d.v[i]);
        return out;
    }
};

}  // namespace

ZELTO_KERNEL_ENTRY_POINTS(sse41)

}  // namespace zelto::detail

#endif  // ZELTO_X86
