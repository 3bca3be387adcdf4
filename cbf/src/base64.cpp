/*
 * Turns each three bytes into four characters of six bits, and fills a last group of one or two
 * bytes up with '='.
 */
#include "base64.h"

namespace zelto::cbf {

std::string base64(const unsigned char* data, std::size_t size) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned triple = unsigned{data[i]} << 16 | unsigned{data[i + 1]} << 8 | data[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(triple >> shift) & 63];
    }
    // The single byte 0x4d gives the indexes 19 and 16, so "TQ==".
    if (i < size) {
        const unsigned first = data[i], second = i + 1 < size ? data[i + 1] : 0;
        const unsigned triple = first << 16 | second << 8;
        out += alphabet[(triple >> 18) & 63];
        out += alphabet[(triple >> 12) & 63];
        out += i + 1 < size ? alphabet[(triple >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace zelto::cbf
