// What a read gives: the file's bytes (for its streams), its text part and
// what was found in it, its sections and where each one's values are.
#ifndef ZELTO_CBF_IMAGE_H
#define ZELTO_CBF_IMAGE_H

#include "byte_buffer.h"
#include "sections.h"
#include "sources.h"
#include "text_part.h"

#include <zelto/cbf.h>

#include <string>
#include <vector>

struct zelto_cbf_image {
    zelto::cbf::file_bytes file;
    std::string text;
    zelto::cbf::text_facts facts;
    std::vector<zelto::cbf::section> sections;
    // Each section's values, in `storage` or the caller's memory; null
    // where not decoded.
    std::vector<const void*> values;
    zelto::cbf::byte_buffer storage;
};

namespace zelto::cbf {

struct read_settings {
    bool verify = true;
    bool hash_beside = true;
    int decode = ZELTO_CBF_DECODE;
    void* values = nullptr;
    std::size_t values_size = 0;
};

// Reads, checks and decodes as `settings` say; the messages name no file.
void read_image(zelto_cbf_image& image, const zelto_cbf_source& source,
                const read_settings& settings);

// The part of read_image after the sections are found: their checks and
// decoding as `settings` say, on an image read with ZELTO_CBF_SECTIONS_ONLY.
void decode_sections(zelto_cbf_image& image, const read_settings& settings);

// Bytes a section's values take.
std::size_t values_size(const section& s) noexcept;

// Checks the section's stream against its Content-MD5, if it states one.
void check_stream(const section& s, const unsigned char* file);
// The same with the stream's digest already taken.
void check_stream_digest(const section& s, const unsigned char digest[16]);

// Decodes the section's stream, lying in `file`, into `out` (values_size
// bytes), checking its Content-MD5 first when `verify`.
void decode_section(const section& s, const unsigned char* file, bool verify, bool hash_beside,
                    void* out);

}  // namespace zelto::cbf

#endif
