/*
 * Compresses five numbers with the public calls, compares the stream with fixed bytes, decodes it
 * again and returns 0 only if both steps match.
 */
#include <zelto/codec.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main() {
    const std::int32_t values[] = {10, 12, 200, 100000, 99999};
    // Differences from the value before, starting at 0: 10, 2, 188 (80, then BC 00), 99800 (80 00
    // 80, then D8 85 01 00) and -1 (FF).
    const unsigned char expected[] = {0x0A, 0x02, 0x80, 0xBC, 0x00, 0x80, 0x00,
                                      0x80, 0xD8, 0x85, 0x01, 0x00, 0xFF};
    unsigned char stream[zelto::max_compressed_size(5)];
    const zelto::result c = zelto::compress_numbers(5, values, stream, sizeof stream);
    std::int32_t back[5];
    const zelto::result d = zelto::decompress_numbers(5, stream, c.bytes, back);
    const bool ok = c.code == zelto::status::ok && c.bytes == sizeof expected &&
                    std::memcmp(stream, expected, sizeof expected) == 0 &&
                    d.code == zelto::status::ok && std::memcmp(back, values, sizeof back) == 0;
    std::printf("%s with kernel %s\n", ok ? "round trip exact" : "round trip FAILED",
                zelto::kernel_name(zelto::selected_kernel()));
    return ok ? 0 : 1;
}
