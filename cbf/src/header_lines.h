// Detector header lines ('# Key value unit') read as zelto_cbf's header
// parser reads them (header.py): which lines are header lines, which of
// them are keys, notes or the timestamp, and each key's value text.
#ifndef ZELTO_CBF_HEADER_LINES_H
#define ZELTO_CBF_HEADER_LINES_H

#include <string_view>

namespace zelto::cbf {

enum class line_kind { key, timestamp, note };

struct header_line {
    line_kind kind;
    std::string_view key;   // kind key: the key, as read
    std::string_view rest;  // kind key: the value's text, unit and all
};

// The content of a header line: what follows its '#', stripped; empty when
// `line` is no header line (no '#', or '###', or nothing after the '#').
std::string_view header_line_content(std::string_view line) noexcept;
// What the content of a header line is.
header_line parse_line(std::string_view content) noexcept;
// Whether the content is a timestamp detectors write (2016-03-05T09:01:45.613
// or 2007/Jun/17 15:12:36.928) of a real date and time.
bool is_timestamp(std::string_view content) noexcept;
// Whether `key` names a keyword of the PILATUS 1.2 convention.
bool is_convention_keyword(std::string_view key) noexcept;

}  // namespace zelto::cbf

#endif
