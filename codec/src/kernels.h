// What every kernel implements. A kernel advances a cursor as far as it can
// and hands the rest to the scalar routines, which finish any stream and
// notice every truncation; dispatch.cpp turns the cursor into a result.
#ifndef ZELTO_KERNELS_H
#define ZELTO_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace zelto::detail {

// The marker byte that opens every medium and long record, and the 16-bit
// field that turns a medium record into a long one.
inline constexpr std::uint8_t marker8 = 0x80;
inline constexpr std::uint16_t marker16 = 0x8000;

// The differences each record form holds when written shortest: a short
// record -127..127, a medium one -32767..32767. A difference d is within
// -m..m exactly when d + m, wrapping, is at most 2m: one unsigned compare.
inline constexpr std::uint32_t largest_short = 127;
inline constexpr std::uint32_t largest_medium = 32767;

// Outputs at least this large are decoded with streaming stores, which
// write whole lines without reading them first, halving the traffic to
// memory; but the output then leaves the caches, and the caller almost
// always reads it next. Below this, output and stream stay in a 32 MiB L3,
// where the caller's next read finds them; a 6-Mpixel frame (23.7 MiB)
// and larger ones are decoded and read sooner streamed.
inline constexpr std::ptrdiff_t streaming_output_size = std::ptrdiff_t{20} << 20;

// The most records a kernel hands the scalar routines at once while long
// records keep coming (full-range data): runs double up to this.
inline constexpr std::size_t longest_scalar_run = 1024;

struct decode_cursor {
    const std::uint8_t* in;      // next record
    const std::uint8_t* in_end;  // one past the stream's last byte
    std::uint8_t* out;           // next element of the number array
    std::uint8_t* out_end;       // one past the array's last element
    std::uint32_t running;       // the last value decoded, 0 at the start
};

struct encode_cursor {
    const std::uint8_t* in;      // next element of the number array
    const std::uint8_t* in_end;  // one past the array's last element
    std::uint8_t* out;           // where the next record goes
    std::uint8_t* out_end;       // one past the area's last byte
    std::uint32_t previous;      // the last value encoded, 0 at the start
};

// Each returns true when the cursor reached out_end (decode) or in_end
// (encode), false when the stream ended inside a record (decode) or the
// next record did not fit (encode); the cursor then stands after the last
// complete record.
bool decode_scalar(decode_cursor& c) noexcept;
bool encode_scalar(encode_cursor& c) noexcept;

// The vector kernels' ways round records they leave to the scalar kernel:
// decoding from the marker at c.in on until a record that opens with a
// short one follows (the way full-range data looks), and encoding the next
// `values` values (or all that are left, if fewer).
bool decode_scalar_marked(decode_cursor& c) noexcept;
bool encode_scalar_values(encode_cursor& c, std::size_t values) noexcept;

// The vector kernels, defined on x86-64 only; the CPU must have the
// instruction set (see x86/target.h).
bool decode_sse41(decode_cursor& c) noexcept;
bool encode_sse41(encode_cursor& c) noexcept;
bool decode_avx2(decode_cursor& c) noexcept;
bool encode_avx2(encode_cursor& c) noexcept;
bool decode_avx512bw(decode_cursor& c) noexcept;
bool encode_avx512bw(encode_cursor& c) noexcept;
bool decode_avx512vbmi2(decode_cursor& c) noexcept;
bool encode_avx512vbmi2(encode_cursor& c) noexcept;

// The WebAssembly SIMD128 decoder (wasm/simd128.cpp), defined only in a
// build for it (-msimd128); it encodes with the scalar routines.
bool decode_simd128(decode_cursor& c) noexcept;

}  // namespace zelto::detail

#endif  // ZELTO_KERNELS_H
