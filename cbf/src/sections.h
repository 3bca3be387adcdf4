// Finding a file's binary sections and checking what their headers state:
// everything a section's header claims is checked against everything else
// it claims, and against the bytes there are, before any frame is
// allocated. The messages are zelto_cbf's (sections.py).
#ifndef ZELTO_CBF_SECTIONS_H
#define ZELTO_CBF_SECTIONS_H

#include "element_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::cbf {

inline constexpr std::string_view boundary_text = "--CIF-BINARY-FORMAT-SECTION--";
// Starts the binary data; the section's MIME header is the text before it.
inline constexpr std::string_view data_marker = "\x0c\x1a\x04\xd5";
inline constexpr std::uint64_t max_elements = 2147483647;  // the codec's count is a C int
inline constexpr std::uint64_t longest_record = 7;
// A MIME header is a dozen short lines; a marker further on is not its own.
inline constexpr std::size_t max_mime_header = 1 << 16;
// Files hold a frame, or a few; each section costs a frame.
inline constexpr std::size_t max_sections = 1 << 12;
// Digits of a size field, leading zeros aside.
inline constexpr std::size_t max_digits = 18;

// The fields of a MIME header in file order: (lower-case name, value).
using mime_fields = std::vector<std::pair<std::string, std::string>>;

struct section {
    mime_fields mime;
    const element_type* type;
    std::uint64_t width, height, count;
    std::size_t stream_offset, stream_size;

    // The value of the field of this lower-case name, or null.
    const std::string* field(std::string_view lower_name) const noexcept;
};

// Where `pattern` first starts in data[start, end), or npos.
std::size_t find_bytes(const unsigned char* data, std::size_t start, std::size_t end,
                       std::string_view pattern) noexcept;
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Where the next boundary line that opens a section starts in
// data[start, end) (the closing one is followed by "--"), or npos; then
// `*resume`, when given, is where a search of a longer data[start, ...)
// may start and find the same: past the closing lines skipped and the
// bytes searched.
std::size_t opening_boundary(const unsigned char* data, std::size_t start, std::size_t end,
                             std::size_t* resume = nullptr) noexcept;

// The MIME header's fields, continuation lines joined.
mime_fields parse_mime(std::string_view text);
// The section the MIME header `text` describes, once its claims agree;
// `available` bytes follow its marker, at `stream_offset`.
section header_section(std::string_view text, std::size_t stream_offset,
                       std::uint64_t available);
std::string too_many_sections();

struct located {
    std::size_t text_end;  // where the first boundary line starts
    std::vector<section> sections;
};
// Every section of a whole file, checked; throws the file's failure for a
// file with none, one cut short, or one whose header contradicts itself.
located locate_sections(const unsigned char* data, std::size_t size);

}  // namespace zelto::cbf

#endif
