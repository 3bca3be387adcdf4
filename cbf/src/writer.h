// A frame written as a CBF file, laid out as zelto_cbf's write_cbf lays out
// a new header, to a path (atomically) or to memory.
#ifndef ZELTO_CBF_WRITER_H
#define ZELTO_CBF_WRITER_H

#include "byte_buffer.h"

#include <zelto/cbf.h>

#include <cstddef>
#include <string_view>

namespace zelto::cbf {

struct frame_to_write {
    const char* element_type;
    const char* values_type;  // null: the element type
    const void* values;
    std::size_t columns, rows;
    std::string_view header_contents;
};

struct write_settings {
    std::string_view name = "image";
    std::size_t padding = 4095;
    const char* convention = nullptr;  // null: chosen from the header lines
    int compression = ZELTO_CBF_PLAIN;
    int level = ZELTO_CBF_DEFAULT_LEVEL;  // the compression's
    bool durable = true;
    // The whole text before the section, as given; null data: made from
    // the name, the convention and the header lines.
    std::string_view text_part;
};

// Returns the bytes written.
std::size_t write_path(const char* path, const frame_to_write& frame,
                       const write_settings& settings);
byte_buffer write_bytes(const frame_to_write& frame, const write_settings& settings);

}  // namespace zelto::cbf

#endif
