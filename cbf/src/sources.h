// A CBF file's bytes from a path, an open descriptor or memory,
// decompressed. A path to a FIFO, a device or a folder is refused before
// it is read; a file is read no further than its headers allow. Only what
// the source holds is ever allocated: no size a header states is trusted.
#ifndef ZELTO_CBF_SOURCES_H
#define ZELTO_CBF_SOURCES_H

#include "byte_buffer.h"

#include <cstddef>

namespace zelto::cbf {

// A file's bytes: its own copy, or a view of the caller's memory.
struct file_bytes {
    byte_buffer owned;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    bool read_at_once = false;  // a file from disk read in one piece, headers unchecked
};

// What a file is read in at a time, its headers checked after each piece.
inline constexpr std::size_t file_piece = 1 << 20;

file_bytes read_path(const char* path);
// From where the descriptor stands, no further than the headers allow.
file_bytes read_descriptor(int descriptor);
// Memory not compressed is viewed, not copied.
file_bytes read_memory(const void* data, std::size_t size);

// For a file read at once whose reading then failed: throws the failure,
// if any, that its headers in the first piece meet, which a read piece by
// piece would have stopped at, so a damaged file is refused alike however
// it was read.
void check_first_piece(const file_bytes& file);

}  // namespace zelto::cbf

#endif
