// The text before a CBF file's first binary section: what a read gives of
// it (the block name, the header's contents and values), and the text a
// new file is written with.
#ifndef ZELTO_CBF_TEXT_PART_H
#define ZELTO_CBF_TEXT_PART_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::cbf {

inline constexpr std::string_view contents_item = "_array_data.header_contents";
inline constexpr std::string_view convention_item = "_array_data.header_convention";
inline constexpr std::string_view pilatus_convention = "PILATUS_1.2";

// The header's place in a text part: the value of its first
// _array_data.header_contents item, text[start, end): a ';' text field from
// after its ';' to its closing line, or a one-line value (within its
// quotes, or a bare word). quote: ';', the quote, or '\0'.
struct header_field {
    std::size_t start, end;
    char quote;
};
// As zelto_cbf's header_field.find_header_field finds it; false for a
// text with no such item whose value reads.
bool find_header_field(std::string_view text, header_field& out);

// What a read keeps of the text, found in it once.
struct text_facts {
    bool has_name = false;
    std::string name;
    std::string header_contents;
    // (key, value text) of every key line in file order.
    std::vector<std::pair<std::string_view, std::string_view>> values;
};
// `text` must outlive the facts, whose values view it.
text_facts read_text_part(std::string_view text);

// Whether a header's lines use the PILATUS 1.2 keywords or a timestamp, as
// zelto_cbf chooses that convention for a new header.
bool uses_convention(std::string_view header_contents);

// The text part of a new file, up to where its section's boundary starts:
// the block `name`, the `convention` item (none when empty), the header
// contents as given. Throws ZELTO_CBF_INVALID_ARGUMENT where the reader
// would not read them back as given.
std::string new_text_part(std::string_view name, std::string_view convention,
                          std::string_view header_contents);

}  // namespace zelto::cbf

#endif
