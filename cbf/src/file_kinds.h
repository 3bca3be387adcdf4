// What a file's first bytes say it is, for a file with no binary section
// that is no CBF file at all: "a PNG image", "an empty file", "a text file".
#ifndef ZELTO_CBF_FILE_KINDS_H
#define ZELTO_CBF_FILE_KINDS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelto::cbf {

// `fault`, after what the file is where its first bytes say it is no CBF
// file; `fault` alone where they may begin one.
std::string not_cbf(const std::uint8_t* data, std::size_t size, const std::string& fault);

}  // namespace zelto::cbf

#endif
