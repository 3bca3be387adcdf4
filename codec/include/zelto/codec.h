// zelto: byte-offset delta compression of signed 32-bit integers.
//
// Number array: `count` signed 32-bit two's-complement integers, 4 bytes
// each, least significant byte first, packed without header or gaps.
//
// Byte-offset stream: one record per value, holding the value's difference
// from the one before it (the first value's from 0), wrapping modulo 2^32:
//
//   short   1 byte   d                          -127 ... 127
//   medium  3 bytes  80, d as int16 LE          -32767 ... 32767, not short
//   long    7 bytes  80, 00 80, d as int32 LE   everything else
//
// The byte 80 and the 16-bit field 00 80 are markers, never differences.
// The stream has no header, count or end marker: the caller states the count.
//
// Both routines are pure: they allocate nothing, keep no state, never throw,
// touch only the areas they are given, and accept any alignment. Every
// multi-byte field is little-endian whatever the host's byte order.
#ifndef ZELTO_CODEC_H
#define ZELTO_CODEC_H

#include <cstddef>
#include <cstdint>

// ZELTO_API marks what a shared libzelto exports; the codec is compiled
// with everything else hidden. Only the build of that library defines
// ZELTO_BUILDING_SHARED.
#if defined(ZELTO_BUILDING_SHARED) && defined(__GNUC__)
#define ZELTO_API __attribute__((visibility("default")))
#else
#define ZELTO_API
#endif

namespace zelto {

// The longest record: 0x80, the 16-bit marker 0x8000, a 32-bit difference.
inline constexpr std::size_t max_record_size = 7;

// The number of stream bytes that `count` values can need at most.
// Saturates at SIZE_MAX, a size no allocation can satisfy, when 7 x count
// does not fit in size_t, so a caller that allocates this much either gets
// a large enough area or an allocation failure, never a short area.
constexpr std::size_t max_compressed_size(std::size_t count) noexcept {
    return count > SIZE_MAX / max_record_size ? SIZE_MAX
                                              : count * max_record_size;
}

enum class status : int {
    ok = 0,
    // decompress: the stream ended before the count-th record was complete.
    truncated_stream,
    // compress: the next record did not fit in the rest of the output area.
    output_too_small,
    // compress_numbers_with, decompress_numbers_with: the kernel asked for
    // is not one that kernel_supported() accepts; nothing was read or written.
    kernel_unsupported,
};

struct result {
    status code;
    // Values encoded or decoded. Equal to the count when code is ok;
    // otherwise the number completed before the routine stopped.
    std::size_t values;
    // Stream bytes written (compress) or consumed (decompress) by those
    // values' records.
    std::size_t bytes;
};

// Encodes the first `count` values of the number array at `numbers`.
//
// Reads exactly 4 x count bytes at `numbers`. Writes only within
// [stream, stream + stream_capacity): the records of the values it encodes,
// from the start of the area. With stream_capacity >=
// max_compressed_size(count) the call always succeeds.
//
// Returns ok with values == count and bytes == the stream's length, or, when
// the next record does not fit, output_too_small with the values and bytes
// of the complete records written so far. A count of 0 reads and writes
// nothing and returns {ok, 0, 0}; the pointers may then be null.
ZELTO_API result compress_numbers(std::size_t count, const void* numbers, void* stream,
                                  std::size_t stream_capacity) noexcept;

// Decodes `count` values from the stream of `stream_size` bytes at `stream`
// into the area of 4 x count bytes at `numbers`.
//
// Reads only within [stream, stream + stream_size), and only the records it
// needs: bytes after the count-th record are ignored. Accepts any record
// form, shortest or not (80 05 00 and 80 00 80 05 00 00 00 both mean +5).
// Writes only within [numbers, numbers + 4 x count).
//
// Returns ok with values == count and bytes == the number of stream bytes
// the records took, or, when the stream ends inside or before the count-th
// record, truncated_stream with the number of values decoded before it and
// the bytes their records took. Then the first `values` elements hold those
// values and the rest of the area has unspecified contents. A count of 0
// reads and writes nothing and returns {ok, 0, 0}.
ZELTO_API result decompress_numbers(std::size_t count, const void* stream,
                                    std::size_t stream_size, void* numbers) noexcept;

// Kernels: implementations of the two routines for one instruction set.
// All of them produce the same results for the same inputs. The routines
// above run one chosen at first use: the one the environment variable
// ZELTO_KERNEL names (read then, once), if this build has it and the CPU can
// run it; otherwise the fastest for this CPU: AVX-512 VBMI2 where the CPU has
// it, else AVX2, else SSE4.1, else scalar.
enum class kernel : int {
    scalar = 0,  // portable, every host
    sse41,
    avx2,
    avx512bw,     // with AVX-512 F, VL and VNNI
    avx512vbmi2,  // the same with AVX-512 VBMI and VBMI2
};
inline constexpr int kernel_count = 5;

// A short lower-case name ("scalar", "sse41", "avx2", "avx512bw",
// "avx512vbmi2"), the one ZELTO_KERNEL takes.
ZELTO_API const char* kernel_name(kernel k) noexcept;

// Whether `k` is compiled into this build and the CPU can run it. The CPU
// is asked once, at the first call of any routine here.
ZELTO_API bool kernel_supported(kernel k) noexcept;

// The kernel that compress_numbers and decompress_numbers run.
ZELTO_API kernel selected_kernel() noexcept;

// The same routines with a chosen kernel, for tests and benchmarks that
// compare kernels. A kernel that kernel_supported() refuses (not in this
// build, not one this CPU can run, or no kernel at all) runs nothing: the
// call returns {kernel_unsupported, 0, 0} and touches neither area, whatever
// the count. Otherwise they return what the routines above return.
ZELTO_API result compress_numbers_with(kernel k, std::size_t count, const void* numbers,
                                       void* stream,
                                       std::size_t stream_capacity) noexcept;
ZELTO_API result decompress_numbers_with(kernel k, std::size_t count, const void* stream,
                                         std::size_t stream_size,
                                         void* numbers) noexcept;

}  // namespace zelto

#endif  // ZELTO_CODEC_H
