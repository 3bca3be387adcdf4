// Base64 as Content-MD5 states a digest: the standard alphabet, padded.
#ifndef ZELTO_CBF_BASE64_H
#define ZELTO_CBF_BASE64_H

#include <cstddef>
#include <string>

namespace zelto::cbf {

std::string base64(const unsigned char* data, std::size_t size);

}  // namespace zelto::cbf

#endif
