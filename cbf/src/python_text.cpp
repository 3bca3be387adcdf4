/*
 * Classes, trims, splits and quotes text whose bytes are latin-1 characters, by fixed byte ranges
 * and not by the C locale. The byte tests at the top serve the rest: trimming and word counting go
 * through is_space, line splitting through is_line_break. Trimming and line splitting give views
 * into the caller's text, which must outlive them, while lower, repr and the decimal functions
 * build new strings. No state is kept between calls: next_line's place in the text is the caller's
 * position.
 */
#include "python_text.h"

namespace zelto::cbf {

bool is_space(unsigned char c) noexcept {
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0;
}

bool is_alpha(unsigned char c) noexcept {
    // 0xd7 and 0xf7 are the multiplication and division signs, which sit among the accented
    // letters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xaa || c == 0xb5 ||
           c == 0xba || (c >= 0xc0 && c != 0xd7 && c != 0xf7);
}

bool is_digit(unsigned char c) noexcept {
    // Superscript two, three and one are digits here but not to is_decimal, so code that computes
    // with c - '0' must test with is_decimal.
    return is_decimal(c) || c == 0xb2 || c == 0xb3 || c == 0xb9;
}

bool is_alnum(unsigned char c) noexcept {
    return is_alpha(c) || is_digit(c) || (c >= 0xbc && c <= 0xbe);
}

bool is_lower(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || c == 0xaa || c == 0xb5 || c == 0xba ||
           (c >= 0xdf && c != 0xf7);
}

bool is_line_break(unsigned char c) noexcept {
    return c == '\n' || c == '\r' || c == 0x0b || c == 0x0c || (c >= 0x1c && c <= 0x1e) ||
           c == 0x85;
}

std::string_view lstrip(std::string_view text) noexcept {
    std::size_t start = 0;
    while (start < text.size() && is_space(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

std::string_view rstrip(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0 && is_space(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(0, end);
}

std::string_view strip(std::string_view text) noexcept { return rstrip(lstrip(text)); }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        // Leaving out 0xd7 matters: adding 0x20 would turn the multiplication sign into the
        // division sign 0xf7.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7)) {
            ch = static_cast<char>(c + 0x20);
        }
    }
    return out;
}

std::size_t word_count(std::string_view text) noexcept {
    std::size_t words = 0;
    bool inside = false;
    for (char ch : text) {
        const bool space = is_space(static_cast<unsigned char>(ch));
        if (!space && !inside) ++words;
        inside = !space;
    }
    return words;
}

bool next_line(std::string_view text, std::size_t& position, text_line& out) noexcept {
    if (position >= text.size()) return false;
    std::size_t end = position;
    while (end < text.size() && !is_line_break(static_cast<unsigned char>(text[end]))) ++end;
    out.line = text.substr(position, end - position);
    std::size_t after = end;
    if (after < text.size()) {
        const bool crlf = text[after] == '\r' && after + 1 < text.size() && text[after + 1] == '\n';
        after += crlf ? 2u : 1u;
    }
    // Empty when the text stops without a break; a text that ends in a break yields no extra empty
    // line after it.
    out.end = text.substr(end, after - end);
    position = after;
    return true;
}

std::string repr(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are used only if the text has a single quote and no double one; with both, the
    // single quotes inside are escaped.
    const char quote = has_single && !has_double ? '"' : '\'';
    static const char hex[] = "0123456789abcdef";
    std::string out(1, quote);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c < 0x80) {
            out += ch;
        } else {
            // Two bytes of UTF-8: 0xe9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    out += quote;
    return out;
}

std::string decimal(unsigned __int128 value) {
    // Filled from the end backwards; the largest 128-bit value has 39 digits, so 48 are enough.
    char digits[48];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(digits + at, sizeof digits - at);
}

std::string decimal_signed(std::int64_t value) {
    if (value >= 0) return decimal(static_cast<std::uint64_t>(value));
    // Negated as unsigned, since the lowest int64 has no positive counterpart: it becomes 2^63
    // without signed overflow.
    return "-" + decimal(static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value));
}

}  // namespace zelto::cbf
