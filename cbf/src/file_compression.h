// A whole file wrapped in gzip, bzip2 or xz, as the reader unwraps it.
#ifndef ZELTO_CBF_FILE_COMPRESSION_H
#define ZELTO_CBF_FILE_COMPRESSION_H

#include "byte_buffer.h"

#include <cstddef>

namespace zelto::cbf {

// The level `level` asks of `compression` (not ZELTO_CBF_PLAIN): the kind's
// own default for ZELTO_CBF_DEFAULT_LEVEL, else `level` once it is in the
// kind's range (ZELTO_CBF_INVALID_ARGUMENT otherwise).
int level_of(int compression, int level);

// ZELTO_CBF_UNSUPPORTED for a compression this build lacks; `level` is one
// level_of gave.
byte_buffer compressed(const unsigned char* data, std::size_t size, int compression, int level);

}  // namespace zelto::cbf

#endif
