// A whole file wrapped in gzip, bzip2 or xz, as the reader unwraps it.
#ifndef ZELTO_CBF_FILE_COMPRESSION_H
#define ZELTO_CBF_FILE_COMPRESSION_H

#include "byte_buffer.h"

#include <cstddef>

namespace zelto::cbf {

// ZELTO_CBF_UNSUPPORTED for a compression this build lacks.
byte_buffer compressed(const unsigned char* data, std::size_t size, int compression);

}  // namespace zelto::cbf

#endif
