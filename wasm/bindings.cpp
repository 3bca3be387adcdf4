// What zelto.mjs calls besides the C API (zelto/cbf.h): the codec's two
// WebAssembly decoders by name, for decodeByteOffset and the benchmark, and
// the native reader's expansion limit, which a gzip file decompressed by
// the browser is held to as the native reader holds its own.
#include <zelto/cbf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "expansion_limit.h"
#include "failure.h"
#include "kernels.h"

// zelto.mjs writes a zelto_cbf_source as five 4-byte fields.
static_assert(sizeof(zelto_cbf_source) == 20 && offsetof(zelto_cbf_source, size) == 16);

namespace {

// Room for any message the library writes: one quoting a long field whole.
char message[1 << 16];

void keep_message(const std::string& text) {
    const std::size_t n = text.size() < sizeof message - 1 ? text.size() : sizeof message - 1;
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

}  // namespace

extern "C" {

// The last message of the calls below, and the buffer the C API's calls
// are given for theirs.
char* zelto_wasm_message() { return message; }
std::size_t zelto_wasm_message_size() { return sizeof message; }

// Decodes `count` values from the `size` bytes at `stream` with the SIMD128
// kernel (simd != 0) or the scalar one. Returns the values decoded; fewer
// than `count` when the stream ended first.
std::size_t zelto_wasm_decode(int simd, std::size_t count, const void* stream, std::size_t size,
                              void* numbers) {
    const auto* in = static_cast<const std::uint8_t*>(stream);
    auto* out = static_cast<std::uint8_t*>(numbers);
    zelto::detail::decode_cursor c{in, in + size, out, out + 4 * count, 0};
    if (count != 0) {
        if (simd) {
            zelto::detail::decode_simd128(c);
        } else {
            zelto::detail::decode_scalar(c);
        }
    }
    return static_cast<std::size_t>(c.out - out) / 4;
}

// A limit for a gzip file's output; check it as the output grows.
void* zelto_wasm_expansion_new() {
    return new (std::nothrow) zelto::cbf::expansion_limit("gzip");
}
void zelto_wasm_expansion_free(void* limit) {
    delete static_cast<zelto::cbf::expansion_limit*>(limit);
}
// 0 while data[0, end) is within the limit, else the code, with the message.
int zelto_wasm_expansion_check(void* limit, const unsigned char* data, std::size_t end) {
    try {
        static_cast<zelto::cbf::expansion_limit*>(limit)->check(data, end);
        return ZELTO_CBF_OK;
    } catch (const zelto::cbf::failure& f) {
        keep_message(f.message);
        return f.code;
    } catch (const std::bad_alloc&) {
        keep_message("out of memory");
        return ZELTO_CBF_OUT_OF_MEMORY;
    }
}

}  // extern "C"
