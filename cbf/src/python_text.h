// The file's text read as zelto_cbf reads it: latin-1, one byte a
// character, classed, stripped, split and quoted the way Python 3's str
// does, so that fields are found and messages are written alike.
#ifndef ZELTO_CBF_PYTHON_TEXT_H
#define ZELTO_CBF_PYTHON_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::cbf {

// str.isspace, isalpha, isdigit, isalnum, islower of one latin-1 character.
bool is_space(unsigned char c) noexcept;
bool is_alpha(unsigned char c) noexcept;
bool is_digit(unsigned char c) noexcept;
bool is_alnum(unsigned char c) noexcept;
bool is_lower(unsigned char c) noexcept;
// The regular expressions' \d (0-9 alone) and \w (alnum or '_').
inline bool is_decimal(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_word(unsigned char c) noexcept { return c == '_' || is_alnum(c); }
// Where str.splitlines ends a line: \n \r \v \f \x1c \x1d \x1e \x85.
bool is_line_break(unsigned char c) noexcept;

std::string_view strip(std::string_view text) noexcept;
std::string_view lstrip(std::string_view text) noexcept;
std::string_view rstrip(std::string_view text) noexcept;
// str.lower of latin-1 text.
std::string lower(std::string_view text);
// len(text.split()).
std::size_t word_count(std::string_view text) noexcept;

// One line as str.splitlines gives it, and the break that ended it ("" for
// none): \r\n is one break.
struct text_line {
    std::string_view line;
    std::string_view end;
};
// The next line of `text` from `*position`, which moves past it; false
// once the text is done.
bool next_line(std::string_view text, std::size_t& position, text_line& out) noexcept;

// Python 3's repr() of the latin-1 text, in UTF-8.
std::string repr(std::string_view text);
// The decimal text of a number of any size the checks compute.
std::string decimal(unsigned __int128 value);
inline std::string decimal(std::uint64_t value) {
    return decimal(static_cast<unsigned __int128>(value));
}
std::string decimal_signed(std::int64_t value);

}  // namespace zelto::cbf

#endif
