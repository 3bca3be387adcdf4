// What a read gives: the file's bytes (for its streams), its text part and
// what was found in it, its sections and where each one's values are.
#ifndef ZELTO_CBF_IMAGE_H
#define ZELTO_CBF_IMAGE_H

#include "byte_buffer.h"
#include "many_sections.h"
#include "sections.h"
#include "sources.h"
#include "text_part.h"

#include <zelto/cbf.h>

#include <cstdint>
#include <memory>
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
    bool header_lines = true;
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
// The same as jobs for check_and_decode, appended to `jobs`, with room
// made for the values (in the image's storage, or the caller's for
// ZELTO_CBF_DECODE_INTO) and image.values pointing to it: the jobs of
// many images can then be run at once.
void plan_decoding(zelto_cbf_image& image, const read_settings& settings,
                   std::vector<section_job>& jobs);

// The first section of a file of `file_size` bytes from its first `size`
// bytes at `data`: an image of that section alone (its text the bytes
// before it, no stream held), or null while they hold no whole header.
std::unique_ptr<zelto_cbf_image> read_first_section(const unsigned char* data, std::size_t size,
                                                    std::uint64_t file_size);

// Bytes a section's values take.
std::size_t values_size(const section& s) noexcept;

// Checks the section's stream, whose digest is taken, against its
// Content-MD5, if it states one.
void check_stream_digest(const section& s, const unsigned char digest[16]);

// Below this many stream bytes a second thread costs more than the hash.
inline constexpr std::size_t hash_beside_min_bytes = 1 << 18;

// Decodes the section's stream, lying in `file`, into `out` (values_size
// bytes), checking its Content-MD5 first when `verify`; with `hash_beside`
// a large stream is hashed while it decodes (check_and_decode).
void decode_section(const section& s, const unsigned char* file, bool verify, bool hash_beside,
                    void* out);

}  // namespace zelto::cbf

#endif
